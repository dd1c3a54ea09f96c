// The interface's lint: the rules of hooks, the control-character rule the sources name, and the folders' order;
// nothing stylistic.
import tsParser from "@typescript-eslint/parser";
import boundaries from "eslint-plugin-boundaries";
import reactHooks from "eslint-plugin-react-hooks";

// The top folders of src/, bottom first: a folder imports itself and the folders before it, never one after it
// (type-only imports included). A new top folder is placed here before it is used; a file outside every folder
// listed here fails the lint.
export const FOLDER_ORDER = [
  // base: text rules, background jobs, stored preferences, generic helpers, the native bridge
  "text",
  "jobs",
  "preferences",
  "common",
  "icons",
  "assets",
  "styles",
  "bridge",
  "testing",
  // widgets that know no feature: dialog shell, alerts, modal focus, menus, the key and page command vocabulary
  "ui",
  // model: SQL text rules and the plain records (sources, workspace, tabs, results, drafts)
  "sql",
  "records",
  // the native commands by name, with their argument and reply records
  "api",
  // features, each building on the ones before it
  "sessions",
  "workspace",
  "results",
  "dataSources",
  "ai",
  "editor",
  "execution",
  "explorer",
  "navigation",
  "tools",
  "schemaTools",
  "services",
  "plan",
  "projectTransfer",
  "dialogs",
  // the window: its state, the ports it gives each controller, hosts, the dialog layer, the dispatcher
  "workbench",
];

/** The boundaries settings and rules for a given order; main.tsx, the entry, may import every folder. */
export function folderOrderRules(order = FOLDER_ORDER) {
  return {
    settings: {
      "boundaries/root-path": import.meta.dirname,
      "boundaries/elements": order.map((folder) => ({ type: folder, pattern: `src/${folder}`, partialMatch: false })),
      "boundaries/files": [{ pattern: "src/main.tsx", category: "entry" }],
      // A test's module mocks name modules as imports do.
      "boundaries/additional-dependency-nodes": [
        { name: "vi-mock", selector: "CallExpression[callee.object.name=vi][callee.property.name=/^(mock|doMock|importActual)$/] > Literal", kind: "value" },
      ],
      "import/resolver": { node: { extensions: [".ts", ".tsx"] } },
    },
    rules: {
      "boundaries/dependencies": [
        "error",
        {
          default: "disallow",
          policies: [
            ...order.map((folder, index) => ({
              from: { element: { type: folder } },
              allow: { to: { element: { types: order.slice(0, index + 1) } } },
            })),
            { from: { file: { categories: "entry" } }, allow: { to: { element: { types: order } } } },
          ],
        },
      ],
      "boundaries/no-unknown-files": "error",
      "boundaries/no-unknown-dependencies": "error",
    },
  };
}

const order = folderOrderRules();

// A command's reply is typed by the command map where it is read: outside the bridge nothing casts a reply or
// a result, and no port answers an untyped one. Tests may plant malformed replies on purpose.
const REPLY_NAMES = "/^(reply|result|answer|response|outcome|status|statuses|described|finished)$/";
export const REPLY_RULES = {
  "no-restricted-syntax": [
    "error",
    { selector: "TSAsExpression[typeAnnotation.typeName.name='CommandResult']", message: "A command's reply is typed by the command map; do not cast it." },
    {
      selector: "TSAsExpression[typeAnnotation.typeName.name='Promise'][typeAnnotation.typeArguments.params.0.typeName.name='CommandResult']",
      message: "A command's reply is typed by the command map; do not cast it.",
    },
    {
      selector: `TSAsExpression[expression.type='MemberExpression'][expression.property.name='value'][expression.object.name=${REPLY_NAMES}]`,
      message: "A command's reply is typed by the command map; do not cast its value.",
    },
    {
      selector: "TSTypeReference[typeName.name='CommandResult'][typeArguments.params.0.type='TSUnknownKeyword']",
      message: "Name the command's reply (Answer<\"command\"> or its record) instead of an unknown result.",
    },
    { selector: "TSTypeReference[typeName.name='CommandResult']:not([typeArguments])", message: "Name the command's reply instead of an untyped result." },
  ],
};

export default [
  {
    files: ["src/**/*.{ts,tsx}"],
    languageOptions: {
      parser: tsParser,
      parserOptions: { ecmaFeatures: { jsx: true } },
    },
    linterOptions: { reportUnusedDisableDirectives: "error" },
    plugins: { "react-hooks": reactHooks, boundaries },
    settings: order.settings,
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
      "no-control-regex": "error",
      ...order.rules,
    },
  },
  {
    files: ["src/**/*.{ts,tsx}"],
    ignores: ["src/bridge/**", "src/testing/**", "src/**/*.test.{ts,tsx}"],
    rules: REPLY_RULES,
  },
];
