-- Statement corpus for the splitter: every statement must run on its own.
/* A block comment /* nested */ with ; semicolons ; */
CREATE SCHEMA corpus;

SET search_path = corpus, public;

CREATE TYPE corpus.mood AS ENUM ('sad', 'ok', 'happy;really');

CREATE TABLE corpus.accounts (
  id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  "Display Name" text NOT NULL DEFAULT 'new;account',
  mood corpus.mood,
  balance numeric(12, 2) CHECK (balance >= 0),
  tags text[] DEFAULT ARRAY['a;b', 'c'],
  created_at timestamptz DEFAULT now()
);

CREATE TABLE corpus.log (id serial PRIMARY KEY, account_id bigint, note text, at timestamptz DEFAULT now());

CREATE TABLE corpus.audit (id serial, what text);

-- table 0
CREATE TABLE corpus.t0 (id integer PRIMARY KEY, label text, amount numeric, payload jsonb DEFAULT '{"k": "v;0"}');

INSERT INTO corpus.t0 (id, label, amount) VALUES (1, 'one; 0', 0.5), (2, E'two\'s; 0', NULL), (3, $q$0;$q$, -0);

WITH RECURSIVE s(n) AS (
  SELECT 1
  UNION ALL
  SELECT n + 1 FROM s WHERE n < 3 -- count up; stop
)
SELECT n, (SELECT label FROM corpus.t0 WHERE id = n) FROM s;

UPDATE corpus.t0 SET label = label || ';' WHERE amount IS DISTINCT FROM NULL RETURNING id, label;

COMMENT ON TABLE corpus.t0 IS 'Table 0; with a semicolon';

CREATE INDEX t0_label ON corpus.t0 (lower(label)) WHERE amount > 0;

CREATE VIEW corpus.v0 AS SELECT id, label, amount * 2 AS doubled FROM corpus.t0 /* view; */ WHERE id > 0;

CREATE RULE log_t0 AS ON INSERT TO corpus.t0 DO ALSO (
  INSERT INTO corpus.audit (what) VALUES ('insert t0');
  INSERT INTO corpus.audit (what) VALUES (NEW.label)
);

CREATE FUNCTION corpus.f0(x integer) RETURNS integer
LANGUAGE plpgsql AS $fn0$
DECLARE
  y integer := x; -- semicolons inside
BEGIN
  IF y > 0 THEN
    y := y + 0;
  END IF;
  RETURN y; /* done; */
END;
$fn0$;

SELECT corpus.f0(t.id), t.label FROM corpus.t0 AS t ORDER BY 1;

-- table 1
CREATE TABLE corpus.t1 (id integer PRIMARY KEY, label text, amount numeric, payload jsonb DEFAULT '{"k": "v;1"}');

INSERT INTO corpus.t1 (id, label, amount) VALUES (1, 'one; 1', 1.5), (2, E'two\'s; 1', NULL), (3, $q$1;$q$, -1);

WITH RECURSIVE s(n) AS (
  SELECT 1
  UNION ALL
  SELECT n + 1 FROM s WHERE n < 4 -- count up; stop
)
SELECT n, (SELECT label FROM corpus.t1 WHERE id = n) FROM s;

UPDATE corpus.t1 SET label = label || ';' WHERE amount IS DISTINCT FROM NULL RETURNING id, label;

CREATE INDEX t1_label ON corpus.t1 (lower(label)) WHERE amount > 0;

CREATE VIEW corpus.v1 AS SELECT id, label, amount * 2 AS doubled FROM corpus.t1 /* view; */ WHERE id > 0;

CREATE FUNCTION corpus.f1(x integer) RETURNS integer
LANGUAGE plpgsql AS $fn1$
DECLARE
  y integer := x; -- semicolons inside
BEGIN
  IF y > 0 THEN
    y := y + 1;
  END IF;
  RETURN y; /* done; */
END;
$fn1$;

CREATE FUNCTION corpus.g1(a integer, b integer DEFAULT 2) RETURNS integer
LANGUAGE sql
BEGIN ATOMIC
  SELECT CASE WHEN a > b THEN a ELSE b END + 1;
END;

SELECT corpus.f1(t.id), t.label FROM corpus.t1 AS t ORDER BY 1;

-- table 2
CREATE TABLE corpus.t2 (id integer PRIMARY KEY, label text, amount numeric, payload jsonb DEFAULT '{"k": "v;2"}');

INSERT INTO corpus.t2 (id, label, amount) VALUES (1, 'one; 2', 2.5), (2, E'two\'s; 2', NULL), (3, $q$2;$q$, -2);

WITH RECURSIVE s(n) AS (
  SELECT 1
  UNION ALL
  SELECT n + 1 FROM s WHERE n < 5 -- count up; stop
)
SELECT n, (SELECT label FROM corpus.t2 WHERE id = n) FROM s;

UPDATE corpus.t2 SET label = label || ';' WHERE amount IS DISTINCT FROM NULL RETURNING id, label;

COMMENT ON TABLE corpus.t2 IS 'Table 2; with a semicolon';

CREATE INDEX t2_label ON corpus.t2 (lower(label)) WHERE amount > 0;

CREATE VIEW corpus.v2 AS SELECT id, label, amount * 2 AS doubled FROM corpus.t2 /* view; */ WHERE id > 0;

CREATE FUNCTION corpus.f2(x integer) RETURNS integer
LANGUAGE plpgsql AS $fn2$
DECLARE
  y integer := x; -- semicolons inside
BEGIN
  IF y > 0 THEN
    y := y + 2;
  END IF;
  RETURN y; /* done; */
END;
$fn2$;

SELECT corpus.f2(t.id), t.label FROM corpus.t2 AS t ORDER BY 1;

-- table 3
CREATE TABLE corpus.t3 (id integer PRIMARY KEY, label text, amount numeric, payload jsonb DEFAULT '{"k": "v;3"}');

INSERT INTO corpus.t3 (id, label, amount) VALUES (1, 'one; 3', 3.5), (2, E'two\'s; 3', NULL), (3, $q$3;$q$, -3);

WITH RECURSIVE s(n) AS (
  SELECT 1
  UNION ALL
  SELECT n + 1 FROM s WHERE n < 6 -- count up; stop
)
SELECT n, (SELECT label FROM corpus.t3 WHERE id = n) FROM s;

UPDATE corpus.t3 SET label = label || ';' WHERE amount IS DISTINCT FROM NULL RETURNING id, label;

CREATE INDEX t3_label ON corpus.t3 (lower(label)) WHERE amount > 0;

CREATE VIEW corpus.v3 AS SELECT id, label, amount * 2 AS doubled FROM corpus.t3 /* view; */ WHERE id > 0;

CREATE FUNCTION corpus.f3(x integer) RETURNS integer
LANGUAGE plpgsql AS $fn3$
DECLARE
  y integer := x; -- semicolons inside
BEGIN
  IF y > 0 THEN
    y := y + 3;
  END IF;
  RETURN y; /* done; */
END;
$fn3$;

CREATE FUNCTION corpus.g3(a integer, b integer DEFAULT 2) RETURNS integer
LANGUAGE sql
BEGIN ATOMIC
  SELECT CASE WHEN a > b THEN a ELSE b END + 3;
END;

SELECT corpus.f3(t.id), t.label FROM corpus.t3 AS t ORDER BY 1;

-- table 4
CREATE TABLE corpus.t4 (id integer PRIMARY KEY, label text, amount numeric, payload jsonb DEFAULT '{"k": "v;4"}');

INSERT INTO corpus.t4 (id, label, amount) VALUES (1, 'one; 4', 4.5), (2, E'two\'s; 4', NULL), (3, $q$4;$q$, -4);

WITH RECURSIVE s(n) AS (
  SELECT 1
  UNION ALL
  SELECT n + 1 FROM s WHERE n < 7 -- count up; stop
)
SELECT n, (SELECT label FROM corpus.t4 WHERE id = n) FROM s;

UPDATE corpus.t4 SET label = label || ';' WHERE amount IS DISTINCT FROM NULL RETURNING id, label;

COMMENT ON TABLE corpus.t4 IS 'Table 4; with a semicolon';

CREATE INDEX t4_label ON corpus.t4 (lower(label)) WHERE amount > 0;

CREATE VIEW corpus.v4 AS SELECT id, label, amount * 2 AS doubled FROM corpus.t4 /* view; */ WHERE id > 0;

CREATE RULE log_t4 AS ON INSERT TO corpus.t4 DO ALSO (
  INSERT INTO corpus.audit (what) VALUES ('insert t4');
  INSERT INTO corpus.audit (what) VALUES (NEW.label)
);

CREATE FUNCTION corpus.f4(x integer) RETURNS integer
LANGUAGE plpgsql AS $fn4$
DECLARE
  y integer := x; -- semicolons inside
BEGIN
  IF y > 0 THEN
    y := y + 4;
  END IF;
  RETURN y; /* done; */
END;
$fn4$;

SELECT corpus.f4(t.id), t.label FROM corpus.t4 AS t ORDER BY 1;

-- table 5
CREATE TABLE corpus.t5 (id integer PRIMARY KEY, label text, amount numeric, payload jsonb DEFAULT '{"k": "v;5"}');

INSERT INTO corpus.t5 (id, label, amount) VALUES (1, 'one; 5', 5.5), (2, E'two\'s; 5', NULL), (3, $q$5;$q$, -5);

WITH RECURSIVE s(n) AS (
  SELECT 1
  UNION ALL
  SELECT n + 1 FROM s WHERE n < 8 -- count up; stop
)
SELECT n, (SELECT label FROM corpus.t5 WHERE id = n) FROM s;

UPDATE corpus.t5 SET label = label || ';' WHERE amount IS DISTINCT FROM NULL RETURNING id, label;

CREATE INDEX t5_label ON corpus.t5 (lower(label)) WHERE amount > 0;

CREATE VIEW corpus.v5 AS SELECT id, label, amount * 2 AS doubled FROM corpus.t5 /* view; */ WHERE id > 0;

CREATE FUNCTION corpus.f5(x integer) RETURNS integer
LANGUAGE plpgsql AS $fn5$
DECLARE
  y integer := x; -- semicolons inside
BEGIN
  IF y > 0 THEN
    y := y + 5;
  END IF;
  RETURN y; /* done; */
END;
$fn5$;

CREATE FUNCTION corpus.g5(a integer, b integer DEFAULT 2) RETURNS integer
LANGUAGE sql
BEGIN ATOMIC
  SELECT CASE WHEN a > b THEN a ELSE b END + 5;
END;

SELECT corpus.f5(t.id), t.label FROM corpus.t5 AS t ORDER BY 1;

-- table 6
CREATE TABLE corpus.t6 (id integer PRIMARY KEY, label text, amount numeric, payload jsonb DEFAULT '{"k": "v;6"}');

INSERT INTO corpus.t6 (id, label, amount) VALUES (1, 'one; 6', 6.5), (2, E'two\'s; 6', NULL), (3, $q$6;$q$, -6);

WITH RECURSIVE s(n) AS (
  SELECT 1
  UNION ALL
  SELECT n + 1 FROM s WHERE n < 9 -- count up; stop
)
SELECT n, (SELECT label FROM corpus.t6 WHERE id = n) FROM s;

UPDATE corpus.t6 SET label = label || ';' WHERE amount IS DISTINCT FROM NULL RETURNING id, label;

COMMENT ON TABLE corpus.t6 IS 'Table 6; with a semicolon';

CREATE INDEX t6_label ON corpus.t6 (lower(label)) WHERE amount > 0;

CREATE VIEW corpus.v6 AS SELECT id, label, amount * 2 AS doubled FROM corpus.t6 /* view; */ WHERE id > 0;

CREATE FUNCTION corpus.f6(x integer) RETURNS integer
LANGUAGE plpgsql AS $fn6$
DECLARE
  y integer := x; -- semicolons inside
BEGIN
  IF y > 0 THEN
    y := y + 6;
  END IF;
  RETURN y; /* done; */
END;
$fn6$;

SELECT corpus.f6(t.id), t.label FROM corpus.t6 AS t ORDER BY 1;

-- table 7
CREATE TABLE corpus.t7 (id integer PRIMARY KEY, label text, amount numeric, payload jsonb DEFAULT '{"k": "v;7"}');

INSERT INTO corpus.t7 (id, label, amount) VALUES (1, 'one; 7', 7.5), (2, E'two\'s; 7', NULL), (3, $q$7;$q$, -7);

WITH RECURSIVE s(n) AS (
  SELECT 1
  UNION ALL
  SELECT n + 1 FROM s WHERE n < 10 -- count up; stop
)
SELECT n, (SELECT label FROM corpus.t7 WHERE id = n) FROM s;

UPDATE corpus.t7 SET label = label || ';' WHERE amount IS DISTINCT FROM NULL RETURNING id, label;

CREATE INDEX t7_label ON corpus.t7 (lower(label)) WHERE amount > 0;

CREATE VIEW corpus.v7 AS SELECT id, label, amount * 2 AS doubled FROM corpus.t7 /* view; */ WHERE id > 0;

CREATE FUNCTION corpus.f7(x integer) RETURNS integer
LANGUAGE plpgsql AS $fn7$
DECLARE
  y integer := x; -- semicolons inside
BEGIN
  IF y > 0 THEN
    y := y + 7;
  END IF;
  RETURN y; /* done; */
END;
$fn7$;

CREATE FUNCTION corpus.g7(a integer, b integer DEFAULT 2) RETURNS integer
LANGUAGE sql
BEGIN ATOMIC
  SELECT CASE WHEN a > b THEN a ELSE b END + 7;
END;

SELECT corpus.f7(t.id), t.label FROM corpus.t7 AS t ORDER BY 1;

-- table 8
CREATE TABLE corpus.t8 (id integer PRIMARY KEY, label text, amount numeric, payload jsonb DEFAULT '{"k": "v;8"}');

INSERT INTO corpus.t8 (id, label, amount) VALUES (1, 'one; 8', 8.5), (2, E'two\'s; 8', NULL), (3, $q$8;$q$, -8);

WITH RECURSIVE s(n) AS (
  SELECT 1
  UNION ALL
  SELECT n + 1 FROM s WHERE n < 11 -- count up; stop
)
SELECT n, (SELECT label FROM corpus.t8 WHERE id = n) FROM s;

UPDATE corpus.t8 SET label = label || ';' WHERE amount IS DISTINCT FROM NULL RETURNING id, label;

COMMENT ON TABLE corpus.t8 IS 'Table 8; with a semicolon';

CREATE INDEX t8_label ON corpus.t8 (lower(label)) WHERE amount > 0;

CREATE VIEW corpus.v8 AS SELECT id, label, amount * 2 AS doubled FROM corpus.t8 /* view; */ WHERE id > 0;

CREATE RULE log_t8 AS ON INSERT TO corpus.t8 DO ALSO (
  INSERT INTO corpus.audit (what) VALUES ('insert t8');
  INSERT INTO corpus.audit (what) VALUES (NEW.label)
);

CREATE FUNCTION corpus.f8(x integer) RETURNS integer
LANGUAGE plpgsql AS $fn8$
DECLARE
  y integer := x; -- semicolons inside
BEGIN
  IF y > 0 THEN
    y := y + 8;
  END IF;
  RETURN y; /* done; */
END;
$fn8$;

SELECT corpus.f8(t.id), t.label FROM corpus.t8 AS t ORDER BY 1;

-- table 9
CREATE TABLE corpus.t9 (id integer PRIMARY KEY, label text, amount numeric, payload jsonb DEFAULT '{"k": "v;9"}');

INSERT INTO corpus.t9 (id, label, amount) VALUES (1, 'one; 9', 9.5), (2, E'two\'s; 9', NULL), (3, $q$9;$q$, -9);

WITH RECURSIVE s(n) AS (
  SELECT 1
  UNION ALL
  SELECT n + 1 FROM s WHERE n < 12 -- count up; stop
)
SELECT n, (SELECT label FROM corpus.t9 WHERE id = n) FROM s;

UPDATE corpus.t9 SET label = label || ';' WHERE amount IS DISTINCT FROM NULL RETURNING id, label;

CREATE INDEX t9_label ON corpus.t9 (lower(label)) WHERE amount > 0;

CREATE VIEW corpus.v9 AS SELECT id, label, amount * 2 AS doubled FROM corpus.t9 /* view; */ WHERE id > 0;

CREATE FUNCTION corpus.f9(x integer) RETURNS integer
LANGUAGE plpgsql AS $fn9$
DECLARE
  y integer := x; -- semicolons inside
BEGIN
  IF y > 0 THEN
    y := y + 9;
  END IF;
  RETURN y; /* done; */
END;
$fn9$;

CREATE FUNCTION corpus.g9(a integer, b integer DEFAULT 2) RETURNS integer
LANGUAGE sql
BEGIN ATOMIC
  SELECT CASE WHEN a > b THEN a ELSE b END + 9;
END;

SELECT corpus.f9(t.id), t.label FROM corpus.t9 AS t ORDER BY 1;

-- table 10
CREATE TABLE corpus.t10 (id integer PRIMARY KEY, label text, amount numeric, payload jsonb DEFAULT '{"k": "v;10"}');

INSERT INTO corpus.t10 (id, label, amount) VALUES (1, 'one; 10', 10.5), (2, E'two\'s; 10', NULL), (3, $q$10;$q$, -10);

WITH RECURSIVE s(n) AS (
  SELECT 1
  UNION ALL
  SELECT n + 1 FROM s WHERE n < 13 -- count up; stop
)
SELECT n, (SELECT label FROM corpus.t10 WHERE id = n) FROM s;

UPDATE corpus.t10 SET label = label || ';' WHERE amount IS DISTINCT FROM NULL RETURNING id, label;

COMMENT ON TABLE corpus.t10 IS 'Table 10; with a semicolon';

CREATE INDEX t10_label ON corpus.t10 (lower(label)) WHERE amount > 0;

CREATE VIEW corpus.v10 AS SELECT id, label, amount * 2 AS doubled FROM corpus.t10 /* view; */ WHERE id > 0;

CREATE FUNCTION corpus.f10(x integer) RETURNS integer
LANGUAGE plpgsql AS $fn10$
DECLARE
  y integer := x; -- semicolons inside
BEGIN
  IF y > 0 THEN
    y := y + 10;
  END IF;
  RETURN y; /* done; */
END;
$fn10$;

SELECT corpus.f10(t.id), t.label FROM corpus.t10 AS t ORDER BY 1;

-- table 11
CREATE TABLE corpus.t11 (id integer PRIMARY KEY, label text, amount numeric, payload jsonb DEFAULT '{"k": "v;11"}');

INSERT INTO corpus.t11 (id, label, amount) VALUES (1, 'one; 11', 11.5), (2, E'two\'s; 11', NULL), (3, $q$11;$q$, -11);

WITH RECURSIVE s(n) AS (
  SELECT 1
  UNION ALL
  SELECT n + 1 FROM s WHERE n < 14 -- count up; stop
)
SELECT n, (SELECT label FROM corpus.t11 WHERE id = n) FROM s;

UPDATE corpus.t11 SET label = label || ';' WHERE amount IS DISTINCT FROM NULL RETURNING id, label;

CREATE INDEX t11_label ON corpus.t11 (lower(label)) WHERE amount > 0;

CREATE VIEW corpus.v11 AS SELECT id, label, amount * 2 AS doubled FROM corpus.t11 /* view; */ WHERE id > 0;

CREATE FUNCTION corpus.f11(x integer) RETURNS integer
LANGUAGE plpgsql AS $fn11$
DECLARE
  y integer := x; -- semicolons inside
BEGIN
  IF y > 0 THEN
    y := y + 11;
  END IF;
  RETURN y; /* done; */
END;
$fn11$;

CREATE FUNCTION corpus.g11(a integer, b integer DEFAULT 2) RETURNS integer
LANGUAGE sql
BEGIN ATOMIC
  SELECT CASE WHEN a > b THEN a ELSE b END + 11;
END;

SELECT corpus.f11(t.id), t.label FROM corpus.t11 AS t ORDER BY 1;

-- table 12
CREATE TABLE corpus.t12 (id integer PRIMARY KEY, label text, amount numeric, payload jsonb DEFAULT '{"k": "v;12"}');

INSERT INTO corpus.t12 (id, label, amount) VALUES (1, 'one; 12', 12.5), (2, E'two\'s; 12', NULL), (3, $q$12;$q$, -12);

WITH RECURSIVE s(n) AS (
  SELECT 1
  UNION ALL
  SELECT n + 1 FROM s WHERE n < 15 -- count up; stop
)
SELECT n, (SELECT label FROM corpus.t12 WHERE id = n) FROM s;

UPDATE corpus.t12 SET label = label || ';' WHERE amount IS DISTINCT FROM NULL RETURNING id, label;

COMMENT ON TABLE corpus.t12 IS 'Table 12; with a semicolon';

CREATE INDEX t12_label ON corpus.t12 (lower(label)) WHERE amount > 0;

CREATE VIEW corpus.v12 AS SELECT id, label, amount * 2 AS doubled FROM corpus.t12 /* view; */ WHERE id > 0;

CREATE RULE log_t12 AS ON INSERT TO corpus.t12 DO ALSO (
  INSERT INTO corpus.audit (what) VALUES ('insert t12');
  INSERT INTO corpus.audit (what) VALUES (NEW.label)
);

CREATE FUNCTION corpus.f12(x integer) RETURNS integer
LANGUAGE plpgsql AS $fn12$
DECLARE
  y integer := x; -- semicolons inside
BEGIN
  IF y > 0 THEN
    y := y + 12;
  END IF;
  RETURN y; /* done; */
END;
$fn12$;

SELECT corpus.f12(t.id), t.label FROM corpus.t12 AS t ORDER BY 1;

-- table 13
CREATE TABLE corpus.t13 (id integer PRIMARY KEY, label text, amount numeric, payload jsonb DEFAULT '{"k": "v;13"}');

INSERT INTO corpus.t13 (id, label, amount) VALUES (1, 'one; 13', 13.5), (2, E'two\'s; 13', NULL), (3, $q$13;$q$, -13);

WITH RECURSIVE s(n) AS (
  SELECT 1
  UNION ALL
  SELECT n + 1 FROM s WHERE n < 16 -- count up; stop
)
SELECT n, (SELECT label FROM corpus.t13 WHERE id = n) FROM s;

UPDATE corpus.t13 SET label = label || ';' WHERE amount IS DISTINCT FROM NULL RETURNING id, label;

CREATE INDEX t13_label ON corpus.t13 (lower(label)) WHERE amount > 0;

CREATE VIEW corpus.v13 AS SELECT id, label, amount * 2 AS doubled FROM corpus.t13 /* view; */ WHERE id > 0;

CREATE FUNCTION corpus.f13(x integer) RETURNS integer
LANGUAGE plpgsql AS $fn13$
DECLARE
  y integer := x; -- semicolons inside
BEGIN
  IF y > 0 THEN
    y := y + 13;
  END IF;
  RETURN y; /* done; */
END;
$fn13$;

CREATE FUNCTION corpus.g13(a integer, b integer DEFAULT 2) RETURNS integer
LANGUAGE sql
BEGIN ATOMIC
  SELECT CASE WHEN a > b THEN a ELSE b END + 13;
END;

SELECT corpus.f13(t.id), t.label FROM corpus.t13 AS t ORDER BY 1;

-- table 14
CREATE TABLE corpus.t14 (id integer PRIMARY KEY, label text, amount numeric, payload jsonb DEFAULT '{"k": "v;14"}');

INSERT INTO corpus.t14 (id, label, amount) VALUES (1, 'one; 14', 14.5), (2, E'two\'s; 14', NULL), (3, $q$14;$q$, -14);

WITH RECURSIVE s(n) AS (
  SELECT 1
  UNION ALL
  SELECT n + 1 FROM s WHERE n < 17 -- count up; stop
)
SELECT n, (SELECT label FROM corpus.t14 WHERE id = n) FROM s;

UPDATE corpus.t14 SET label = label || ';' WHERE amount IS DISTINCT FROM NULL RETURNING id, label;

COMMENT ON TABLE corpus.t14 IS 'Table 14; with a semicolon';

CREATE INDEX t14_label ON corpus.t14 (lower(label)) WHERE amount > 0;

CREATE VIEW corpus.v14 AS SELECT id, label, amount * 2 AS doubled FROM corpus.t14 /* view; */ WHERE id > 0;

CREATE FUNCTION corpus.f14(x integer) RETURNS integer
LANGUAGE plpgsql AS $fn14$
DECLARE
  y integer := x; -- semicolons inside
BEGIN
  IF y > 0 THEN
    y := y + 14;
  END IF;
  RETURN y; /* done; */
END;
$fn14$;

SELECT corpus.f14(t.id), t.label FROM corpus.t14 AS t ORDER BY 1;

-- table 15
CREATE TABLE corpus.t15 (id integer PRIMARY KEY, label text, amount numeric, payload jsonb DEFAULT '{"k": "v;15"}');

INSERT INTO corpus.t15 (id, label, amount) VALUES (1, 'one; 15', 15.5), (2, E'two\'s; 15', NULL), (3, $q$15;$q$, -15);

WITH RECURSIVE s(n) AS (
  SELECT 1
  UNION ALL
  SELECT n + 1 FROM s WHERE n < 18 -- count up; stop
)
SELECT n, (SELECT label FROM corpus.t15 WHERE id = n) FROM s;

UPDATE corpus.t15 SET label = label || ';' WHERE amount IS DISTINCT FROM NULL RETURNING id, label;

CREATE INDEX t15_label ON corpus.t15 (lower(label)) WHERE amount > 0;

CREATE VIEW corpus.v15 AS SELECT id, label, amount * 2 AS doubled FROM corpus.t15 /* view; */ WHERE id > 0;

CREATE FUNCTION corpus.f15(x integer) RETURNS integer
LANGUAGE plpgsql AS $fn15$
DECLARE
  y integer := x; -- semicolons inside
BEGIN
  IF y > 0 THEN
    y := y + 15;
  END IF;
  RETURN y; /* done; */
END;
$fn15$;

CREATE FUNCTION corpus.g15(a integer, b integer DEFAULT 2) RETURNS integer
LANGUAGE sql
BEGIN ATOMIC
  SELECT CASE WHEN a > b THEN a ELSE b END + 15;
END;

SELECT corpus.f15(t.id), t.label FROM corpus.t15 AS t ORDER BY 1;

-- table 16
CREATE TABLE corpus.t16 (id integer PRIMARY KEY, label text, amount numeric, payload jsonb DEFAULT '{"k": "v;16"}');

INSERT INTO corpus.t16 (id, label, amount) VALUES (1, 'one; 16', 16.5), (2, E'two\'s; 16', NULL), (3, $q$16;$q$, -16);

WITH RECURSIVE s(n) AS (
  SELECT 1
  UNION ALL
  SELECT n + 1 FROM s WHERE n < 19 -- count up; stop
)
SELECT n, (SELECT label FROM corpus.t16 WHERE id = n) FROM s;

UPDATE corpus.t16 SET label = label || ';' WHERE amount IS DISTINCT FROM NULL RETURNING id, label;

COMMENT ON TABLE corpus.t16 IS 'Table 16; with a semicolon';

CREATE INDEX t16_label ON corpus.t16 (lower(label)) WHERE amount > 0;

CREATE VIEW corpus.v16 AS SELECT id, label, amount * 2 AS doubled FROM corpus.t16 /* view; */ WHERE id > 0;

CREATE RULE log_t16 AS ON INSERT TO corpus.t16 DO ALSO (
  INSERT INTO corpus.audit (what) VALUES ('insert t16');
  INSERT INTO corpus.audit (what) VALUES (NEW.label)
);

CREATE FUNCTION corpus.f16(x integer) RETURNS integer
LANGUAGE plpgsql AS $fn16$
DECLARE
  y integer := x; -- semicolons inside
BEGIN
  IF y > 0 THEN
    y := y + 16;
  END IF;
  RETURN y; /* done; */
END;
$fn16$;

SELECT corpus.f16(t.id), t.label FROM corpus.t16 AS t ORDER BY 1;

-- table 17
CREATE TABLE corpus.t17 (id integer PRIMARY KEY, label text, amount numeric, payload jsonb DEFAULT '{"k": "v;17"}');

INSERT INTO corpus.t17 (id, label, amount) VALUES (1, 'one; 17', 17.5), (2, E'two\'s; 17', NULL), (3, $q$17;$q$, -17);

WITH RECURSIVE s(n) AS (
  SELECT 1
  UNION ALL
  SELECT n + 1 FROM s WHERE n < 20 -- count up; stop
)
SELECT n, (SELECT label FROM corpus.t17 WHERE id = n) FROM s;

UPDATE corpus.t17 SET label = label || ';' WHERE amount IS DISTINCT FROM NULL RETURNING id, label;

CREATE INDEX t17_label ON corpus.t17 (lower(label)) WHERE amount > 0;

CREATE VIEW corpus.v17 AS SELECT id, label, amount * 2 AS doubled FROM corpus.t17 /* view; */ WHERE id > 0;

CREATE FUNCTION corpus.f17(x integer) RETURNS integer
LANGUAGE plpgsql AS $fn17$
DECLARE
  y integer := x; -- semicolons inside
BEGIN
  IF y > 0 THEN
    y := y + 17;
  END IF;
  RETURN y; /* done; */
END;
$fn17$;

CREATE FUNCTION corpus.g17(a integer, b integer DEFAULT 2) RETURNS integer
LANGUAGE sql
BEGIN ATOMIC
  SELECT CASE WHEN a > b THEN a ELSE b END + 17;
END;

SELECT corpus.f17(t.id), t.label FROM corpus.t17 AS t ORDER BY 1;

-- table 18
CREATE TABLE corpus.t18 (id integer PRIMARY KEY, label text, amount numeric, payload jsonb DEFAULT '{"k": "v;18"}');

INSERT INTO corpus.t18 (id, label, amount) VALUES (1, 'one; 18', 18.5), (2, E'two\'s; 18', NULL), (3, $q$18;$q$, -18);

WITH RECURSIVE s(n) AS (
  SELECT 1
  UNION ALL
  SELECT n + 1 FROM s WHERE n < 21 -- count up; stop
)
SELECT n, (SELECT label FROM corpus.t18 WHERE id = n) FROM s;

UPDATE corpus.t18 SET label = label || ';' WHERE amount IS DISTINCT FROM NULL RETURNING id, label;

COMMENT ON TABLE corpus.t18 IS 'Table 18; with a semicolon';

CREATE INDEX t18_label ON corpus.t18 (lower(label)) WHERE amount > 0;

CREATE VIEW corpus.v18 AS SELECT id, label, amount * 2 AS doubled FROM corpus.t18 /* view; */ WHERE id > 0;

CREATE FUNCTION corpus.f18(x integer) RETURNS integer
LANGUAGE plpgsql AS $fn18$
DECLARE
  y integer := x; -- semicolons inside
BEGIN
  IF y > 0 THEN
    y := y + 18;
  END IF;
  RETURN y; /* done; */
END;
$fn18$;

SELECT corpus.f18(t.id), t.label FROM corpus.t18 AS t ORDER BY 1;

-- table 19
CREATE TABLE corpus.t19 (id integer PRIMARY KEY, label text, amount numeric, payload jsonb DEFAULT '{"k": "v;19"}');

INSERT INTO corpus.t19 (id, label, amount) VALUES (1, 'one; 19', 19.5), (2, E'two\'s; 19', NULL), (3, $q$19;$q$, -19);

WITH RECURSIVE s(n) AS (
  SELECT 1
  UNION ALL
  SELECT n + 1 FROM s WHERE n < 22 -- count up; stop
)
SELECT n, (SELECT label FROM corpus.t19 WHERE id = n) FROM s;

UPDATE corpus.t19 SET label = label || ';' WHERE amount IS DISTINCT FROM NULL RETURNING id, label;

CREATE INDEX t19_label ON corpus.t19 (lower(label)) WHERE amount > 0;

CREATE VIEW corpus.v19 AS SELECT id, label, amount * 2 AS doubled FROM corpus.t19 /* view; */ WHERE id > 0;

CREATE FUNCTION corpus.f19(x integer) RETURNS integer
LANGUAGE plpgsql AS $fn19$
DECLARE
  y integer := x; -- semicolons inside
BEGIN
  IF y > 0 THEN
    y := y + 19;
  END IF;
  RETURN y; /* done; */
END;
$fn19$;

CREATE FUNCTION corpus.g19(a integer, b integer DEFAULT 2) RETURNS integer
LANGUAGE sql
BEGIN ATOMIC
  SELECT CASE WHEN a > b THEN a ELSE b END + 19;
END;

SELECT corpus.f19(t.id), t.label FROM corpus.t19 AS t ORDER BY 1;

CREATE PROCEDURE corpus.touch(p_id bigint)
LANGUAGE sql
BEGIN ATOMIC
  INSERT INTO corpus.log (account_id, note) VALUES (p_id, 'touched; once');
  UPDATE corpus.accounts SET balance = balance WHERE id = p_id;
END;

CREATE FUNCTION corpus.grade(score integer) RETURNS text
LANGUAGE sql IMMUTABLE
BEGIN ATOMIC
  SELECT CASE
    WHEN score >= 90 THEN 'A'
    WHEN score >= 80 THEN CASE WHEN score >= 85 THEN 'B+' ELSE 'B' END
    ELSE 'C'
  END;
END;

SELECT corpus.grade(87), corpus.grade(95);

CALL corpus.touch(1);

DO $$
BEGIN
  RAISE NOTICE 'inside a DO block; %', 1;
END
$$;

DO $body$ DECLARE r record; BEGIN FOR r IN SELECT 1 AS a LOOP PERFORM r.a; END LOOP; END $body$;

INSERT INTO corpus.accounts ("Display Name", mood, balance) VALUES ('Ann', 'ok', 10), ('Bo;b', 'happy;really', 20.5);

SELECT "Display Name" AS "Name;Quoted", mood, balance FROM corpus.accounts WHERE "Display Name" LIKE '%;%';

SELECT 'it''s; fine', E'tab\t; and \'quote\'', U&'d\0061t\+000061;';

SELECT $$dollar; quoted$$, $tag$ with $$ inside; $tag$;

SELECT a$b FROM (SELECT 1 AS a$b) s;

SELECT (ARRAY[1, 2, 3])[2:3], '{1,2}'::int[] @> ARRAY[1];

SELECT jsonb_build_object('a;b', 1) ->> 'a;b';

SELECT 1 /* inline ; comment */ + 2;

-- a line comment; with a semicolon
SELECT 3;

SELECT count(*) FILTER (WHERE balance > 0), sum(sum(balance)) OVER () FROM corpus.accounts;

WITH a AS (SELECT 1 AS x), b AS MATERIALIZED (SELECT x + 1 AS y FROM a)
SELECT * FROM a, b;

SELECT * FROM generate_series(1, 3) WITH ORDINALITY AS g(v, i);

SELECT x FROM (VALUES (1), (2)) AS v(x) WHERE x IN (SELECT 1 UNION SELECT 2);

SELECT CASE WHEN true THEN ';' ELSE 'x' END;

PREPARE corpus_plan(integer) AS SELECT $1 + 1;

EXECUTE corpus_plan(41);

DEALLOCATE corpus_plan;

EXPLAIN (COSTS OFF) SELECT * FROM corpus.accounts WHERE id = 1;

ALTER TABLE corpus.accounts ADD COLUMN note text DEFAULT ';';

CREATE TABLE corpus.parted (k integer, v text) PARTITION BY RANGE (k);

CREATE TABLE corpus.parted_1 PARTITION OF corpus.parted FOR VALUES FROM (0) TO (100);

INSERT INTO corpus.parted VALUES (1, 'a') ON CONFLICT DO NOTHING;

CREATE FUNCTION corpus.trg() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  NEW.note := coalesce(NEW.note, '') || ';trg';
  RETURN NEW;
END $$;

CREATE TRIGGER accounts_trg BEFORE UPDATE ON corpus.accounts FOR EACH ROW EXECUTE FUNCTION corpus.trg();

UPDATE corpus.accounts SET balance = balance + 1 RETURNING note;

DELETE FROM corpus.log WHERE note = 'x;y' RETURNING *;

CREATE MATERIALIZED VIEW corpus.mv AS SELECT mood, count(*) AS n FROM corpus.accounts GROUP BY mood;

REFRESH MATERIALIZED VIEW corpus.mv;

SELECT 'savepoint;';

SELECT 1 / 1;

LOCK TABLE corpus.audit IN SHARE MODE;

CREATE DOMAIN corpus.positive AS integer CHECK (VALUE > 0);

SELECT 5::corpus.positive;

CREATE SEQUENCE corpus.seq START 10;

SELECT nextval('corpus.seq');

GRANT SELECT ON corpus.accounts TO PUBLIC;

SELECT format('%s;%s', 'a', 'b'), string_agg(x::text, ';') FROM generate_series(1, 3) AS x;

SELECT t.id,
       (SELECT count(*) FROM corpus.log l WHERE l.account_id = t.id) AS logs
  FROM corpus.accounts t
 WHERE EXISTS (SELECT 1 FROM corpus.log)
    OR t.id = ANY (ARRAY[1, 2])
 ORDER BY t.id NULLS LAST
 LIMIT 5 OFFSET 0;

TABLE corpus.audit;

VALUES (1, 'a;b'), (2, 'c');

SHOW search_path;

RESET search_path
