// Schema, expressions and queries compared with what the PostgreSQL server says.

export const DIFF_SETUP = `
CREATE SCHEMA diff;
SET search_path = diff;
CREATE TYPE diff.mood AS ENUM ('sad', 'ok');
CREATE TABLE diff.t (a integer, b boolean, x integer, name text, created_at timestamptz, amount numeric(12,2), j jsonb,
  arr integer[], d date, big bigint, total integer, s smallint, r real, dp double precision, ts timestamp, iv interval,
  vc varchar(20), ch char(3), m diff.mood, u uuid, bt bytea, tarr text[], js json);
INSERT INTO diff.t VALUES (1, true, 2, 'n', now(), 1.5, '{"k": [1, 2]}', '{1,2,3}', current_date, 5, 6, 7, 1.5, 2.5,
  localtimestamp, '1 day', 'vc', 'abc', 'ok', gen_random_uuid(), '\\x00', '{a,b}', '{"k": 1}');
CREATE TABLE diff.u (a integer, total integer, label varchar(20));
CREATE TABLE diff.orders (id integer PRIMARY KEY, customer_id integer, total numeric);
CREATE TABLE diff.customers (id integer PRIMARY KEY, name text);
CREATE FUNCTION diff.f(a integer, b text) RETURNS text LANGUAGE sql AS $$ SELECT b || a $$;
CREATE FUNCTION diff.v(VARIADIC vals text[]) RETURNS text LANGUAGE sql AS $$ SELECT array_to_string(vals, ',') $$;
CREATE FUNCTION diff.order_rows() RETURNS SETOF diff.orders LANGUAGE sql AS $$ SELECT * FROM diff.orders $$;
CREATE FUNCTION diff.pairs(n integer, OUT k integer, OUT label text) RETURNS SETOF record LANGUAGE sql
  AS $$ SELECT g, g::text FROM generate_series(1, n) g $$;
CREATE FUNCTION diff.half(v numeric DEFAULT 2) RETURNS numeric LANGUAGE sql AS $$ SELECT v / 2 $$;
`;

export const EXPRESSIONS = [
  // literals and constants
  "1", "-1", "2147483647", "2147483648", "9223372036854775807", "9223372036854775808", "1.5", "1e3", "'text'", "NULL",
  "true", "false", "CURRENT_DATE", "CURRENT_TIMESTAMP", "CURRENT_TIME", "LOCALTIMESTAMP", "LOCALTIME",
  // arithmetic
  "1 + 2", "1 + 2.5", "1 / 2", "7 % 3", "2 ^ 3", "2.0 ^ 3", "a + big", "a * s", "s + s", "amount * 2",
  "dp * 2", "big - a", "amount / a", "-a", "+amount", "(a + 1) * (x - 2)", "a + '1'",
  // dates and times
  "CURRENT_DATE + 1", "d - 1", "CURRENT_DATE - CURRENT_DATE", "d - d", "now() - interval '1 day'",
  "created_at + iv", "ts - iv", "d + interval '1 hour'", "created_at - created_at", "ts - ts", "iv + iv", "iv * 2",
  "2 * iv", "iv / 2", "created_at AT TIME ZONE 'UTC'", "ts AT TIME ZONE 'UTC'", "DATE '2024-01-01'",
  "TIMESTAMP '2024-01-01 10:00'", "INTERVAL '2 hours'", "now()", "clock_timestamp()",
  // comparisons and logic
  "a = 1", "a <> x", "a < big", "amount >= 1", "name = 'n'", "'1' = a", "vc = name", "ch = 'abc'", "d < created_at",
  "ts <= created_at", "b AND true", "b OR NULL", "NOT b", "a BETWEEN 1 AND 10", "a NOT BETWEEN 1 AND 10 AND b",
  "a IS NULL", "name IS NOT NULL", "b IS TRUE", "b IS NOT FALSE", "a IS DISTINCT FROM 3", "a IS NOT DISTINCT FROM x",
  "a IN (1, 2, 3)", "a NOT IN (1, 2)", "a IN (SELECT total FROM u)", "name LIKE 'n%'", "name NOT ILIKE 'N%'",
  "name ~ '^n'", "vc ~* 'V'", "a = ANY (arr)", "a > ALL (ARRAY[1, 2])", "EXISTS (SELECT 1 FROM u)",
  "arr @> ARRAY[1]", "arr && ARRAY[5]", "j @> '{}'",
  // text, json, arrays
  "name || 'x'", "'a' || 'b'", "name || 1", "vc || ch", "arr || arr", "tarr || tarr", "j || j", "j -> 'k'", "j ->> 'k'",
  "js -> 'k'", "js ->> 'k'", "j #> '{k,0}'", "j #>> '{k,0}'", "j -> 0", "arr[1]", "arr[1:2]", "tarr[2]", "ARRAY[1, 2]",
  "ARRAY[1, 2.5]", "ARRAY['a', 'b']", "ARRAY(SELECT label FROM u)", "name COLLATE \"C\"",
  // casts
  "a::text", "a::numeric(10,2)", "name::varchar", "'1'::int8", "'1'::float4", "'x'::char(2)", "a::bigint::text",
  "CAST(a AS bigint)", "CAST(name AS varchar(5))", "'ok'::diff.mood", "'{1}'::int[]", "'2024-01-01'::timestamptz",
  "'1'::double precision", "1::boolean",
  // CASE and conditionals
  "CASE WHEN b THEN 1 ELSE 2.5 END", "CASE a WHEN 1 THEN 'x' ELSE 'y' END", "CASE WHEN b THEN a END",
  "CASE WHEN b THEN created_at ELSE ts END", "coalesce(amount, 0)", "coalesce(a, big)", "coalesce(name, 'x')",
  "nullif(a, 0)", "nullif('a', name)", "greatest(a, big)", "least(1, 2.5)", "greatest(d, ts)",
  // functions
  "count(*)", "count(a)", "sum(a)", "sum(big)", "sum(amount)", "sum(dp)", "avg(a)", "avg(r)", "avg(iv)",
  "min(name)", "max(created_at)", "max(vc)", "upper(name)", "lower(vc)", "length(name)", "length(bt)",
  "substring(name, 1, 2)", "substr(name, 2)", "trim(name)", "btrim(name, 'x')", "concat(a, name)",
  "concat_ws(',', a, b)", "format('%s', a)", "abs(a)", "abs(amount)", "round(amount)", "round(amount, 1)",
  "round(dp)", "ceil(amount)", "floor(dp)", "trunc(amount, 1)", "array_length(arr, 1)", "cardinality(arr)",
  "string_agg(name, ',')", "array_agg(a)", "array_agg(name)", "json_agg(a)", "jsonb_agg(a)",
  "jsonb_build_object('a', 1)", "json_build_array(1, 2)", "bool_and(b)", "bool_or(b)", "every(b)",
  "row_number() OVER ()", "rank() OVER (ORDER BY a)", "dense_rank() OVER (ORDER BY a)", "percent_rank() OVER ()",
  "cume_dist() OVER ()", "ntile(2) OVER ()", "lag(a) OVER ()", "lead(name, 1, 'x') OVER ()", "first_value(d) OVER ()",
  "last_value(amount) OVER ()", "nth_value(a, 2) OVER ()", "sum(a) OVER (PARTITION BY b)",
  "count(*) FILTER (WHERE a > 0)", "sum(x) FILTER (WHERE x > 0)", "diff.f(1, 'x')", "f(a, name)", "f(b => 'x', a => 1)",
  "v('a', 'b')", "v(VARIADIC tarr)", "half()", "half(amount)", "now()::date", "md5(name)", "to_char(a, '999')",
  "date_trunc('day', created_at)", "extract(year FROM d)", "array_append(arr, 4)", "array_cat(arr, arr)",
  "jsonb_typeof(j)", "pg_typeof(a)", "gen_random_uuid()", "u::text", "octet_length(bt)", "char_length(ch)",
  "position('a' IN name)", "split_part(name, ',', 1)", "replace(name, 'a', 'b')", "to_jsonb(a)", "age(ts)",
];

export const QUERIES = [
  "SELECT a, b, name FROM t",
  "SELECT a.x, b AS y, count(*) total FROM t a GROUP BY a.x, b",
  "SELECT 1 AS one",
  "VALUES (1, 'a'), (2, 'b')",
  "SELECT 1::int AS a UNION SELECT 2::bigint",
  "SELECT a, amount FROM t UNION ALL SELECT total, 1.5 FROM u",
  "SELECT * FROM t",
  "SELECT t.*, u.label FROM t JOIN u ON u.a = t.a",
  "SELECT o.id, c.name FROM orders o JOIN customers c ON c.id = o.customer_id",
  "WITH w AS (SELECT a, name FROM t) SELECT * FROM w",
  "WITH w(k, v) AS (SELECT a, name FROM t) SELECT k, v FROM w",
  "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 5) SELECT n FROM r",
  "SELECT s.k FROM (SELECT a AS k FROM t) s",
  "SELECT q.x, q.y FROM (SELECT a, name FROM t) AS q(x, y)",
  "SELECT n FROM generate_series(1, 10) AS n",
  "SELECT g FROM generate_series(1, 10) g",
  "SELECT k, label FROM pairs(3)",
  "SELECT * FROM order_rows()",
  "SELECT v, i FROM unnest(ARRAY['a', 'b']) WITH ORDINALITY AS x(v, i)",
  "SELECT a::text, CAST(x AS bigint), name COLLATE \"C\", upper(name) FROM t",
  "SELECT sum(a) OVER (), row_number() OVER (ORDER BY a) AS rn FROM t",
  "SELECT DISTINCT a FROM t",
  "SELECT DISTINCT ON (a) a, name FROM t ORDER BY a",
  "SELECT a + 1 AS plus, a * 2.5 AS times FROM t",
  "SELECT x::int total FROM t",
  "SELECT coalesce(amount, 0) AS amount, nullif(a, 0) AS a FROM t",
  "SELECT CASE WHEN b THEN 'yes' ELSE 'no' END AS answer FROM t",
  "SELECT (SELECT max(total) FROM u) AS top, EXISTS (SELECT 1 FROM u) AS any_u FROM t",
  "SELECT count(*) AS n, max(created_at) AS latest FROM t",
  "SELECT a, count(*) AS n FROM t GROUP BY a HAVING count(*) > 1 ORDER BY n DESC LIMIT 3",
  "SELECT l.x FROM t, LATERAL (SELECT t.a + 1 AS x) l",
  "SELECT j ->> 'k' AS k, arr[1] AS first FROM t",
  "SELECT now() - created_at AS age, d + 1 AS tomorrow FROM t",
  "SELECT label FROM u INTERSECT SELECT vc FROM t",
  "SELECT total FROM u EXCEPT SELECT a FROM t",
  "VALUES (1.5, now())",
];
