// Static checks of a Windows PowerShell 5.1 script, for scripts that only a real Windows
// machine runs (no Debian package ships PowerShell):
//   - encoding and line ends, and whether it parses (tree-sitter's PowerShell grammar);
//   - nothing newer than 5.1: no "&&"/"||" between pipelines, every command a function
//     of the script or a cmdlet of ps51_cmdlets.json (taken from the 5.1 reference), every
//     named parameter one of that command's, by its full name (PowerShell also takes
//     unique prefixes and aliases; the check does not, so a typo cannot pass as one);
//   - variables: none read that is never assigned, none read in a function (or at the
//     top) that is assigned only in another function, unless read with $script: or
//     $global:; an advanced script ([CmdletBinding()] or [Parameter()]) whose parameter
//     defaults use $PSScriptRoot, $PSCommandPath or $MyInvocation, which Windows
//     PowerShell 5.1 has not set yet at that point (PowerShell issue #4688);
//   - the page's texts: every Russian text is a value of the script's $Page table, whose
//     keys say what shows it (WindowTitle, Status<phase>, Heading<...>, Button<id>), and
//     each is held to that source (page_texts.mjs); a status or heading text must be one
//     the page's script writes, not what the page shows before it runs.
//
// checkScript(bytes, { page, windowShell }) resolves to a list of problems, each a line
// of text ("line N: ..." where it has a place); empty when the script passes.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { Language, Parser } from "web-tree-sitter";
import { textSources } from "./page_texts.mjs";

const here = (path) => fileURLToPath(new URL(path, import.meta.url));
const GRAMMAR = here("./node_modules/tree-sitter-powershell/tree-sitter-powershell.wasm");
const CMDLETS = JSON.parse(readFileSync(here("./ps51_cmdlets.json"), "utf8"));

// Variables PowerShell defines itself (lower case).
const AUTOMATIC = new Set([
  "_", "psitem", "true", "false", "null", "pid", "psscriptroot", "pscommandpath", "args",
  "input", "lastexitcode", "error", "erroractionpreference", "executioncontext", "host",
  "matches", "myinvocation", "psboundparameters", "psversiontable", "pwd", "home", "this",
  "?", "^", "$",
]);
// What Windows PowerShell 5.1 has not set yet while an advanced script binds its parameters.
const UNSET_IN_DEFAULTS = new Set(["psscriptroot", "pscommandpath", "myinvocation"]);
// The script's table of page texts.
const PAGE_TABLE = "page";

const CYRILLIC = /[\u0400-\u04FF]/;

let parserPromise = null;
function parser() {
  parserPromise ??= (async () => {
    await Parser.init();
    const language = await Language.load(readFileSync(GRAMMAR));
    const p = new Parser();
    p.setLanguage(language);
    return p;
  })();
  return parserPromise;
}

function* walk(node) {
  yield node;
  for (const child of node.children) yield* walk(child);
}

const where = (node) => `line ${node.startPosition.row + 1}`;
const lower = (text) => text.toLowerCase();

// The cmdlets of the data file by lower-case name: { name, parameters, newer } with
// parameter names in lower case mapped to their spelling.
const cmdlets = new Map(Object.entries(CMDLETS.cmdlets).map(([name, entry]) => [lower(name), {
  name,
  parameters: new Set([...entry.parameters, ...CMDLETS.commonParameters.parameters].map(lower)),
  newer: new Map(Object.entries(entry.newer ?? {}).map(([p, version]) => [lower(p), { p, version }])),
}]));

// A variable node's scope prefix ("script", "global", "local", "private" or "") and its
// name, both in lower case without "$"/"@"; null for provider-qualified ones ($env:X).
function variableRef(node) {
  let name = lower(node.text.replace(/^[$@]/, "").replace(/^\{(.*)\}$/, "$1"));
  const colon = name.indexOf(":");
  if (colon < 0) return { scope: "", name };
  const scope = name.slice(0, colon);
  if (!["script", "global", "local", "private"].includes(scope)) return null;
  return { scope: scope === "local" || scope === "private" ? "" : scope, name: name.slice(colon + 1) };
}

function leftmostLeaf(node) {
  while (node.childCount > 0) node = node.child(0);
  return node;
}

// Whether this variable node is one that gets assigned: the leftmost part of an
// assignment's left side, a parameter, a foreach loop's variable or a [ref] argument.
function isAssigned(node) {
  const parent = node.parent;
  if (parent.type === "script_parameter" || parent.type === "foreach_statement") return true;
  for (let up = parent; up !== null; up = up.parent) {
    if (up.type === "left_assignment_expression") {
      return leftmostLeaf(up).startIndex === leftmostLeaf(node).startIndex;
    }
    if (up.type === "cast_expression" && /^\[ref\]$/i.test(up.child(0).text) && up.child(1)?.text === node.text) {
      return true;
    }
    if (up.type === "assignment_expression" || up.type === "statement_list") return false;
  }
  return false;
}

// The function a node belongs to (the innermost function_statement), or null at the top.
function owner(node) {
  for (let up = node.parent; up !== null; up = up.parent) {
    if (up.type === "function_statement") return up;
  }
  return null;
}

const functionName = (fn) => fn.children.find((c) => c.type === "function_name").text;

// A string literal's value, when it is a plain one ('...' or "..." without expansion).
function plainValue(literal) {
  const text = literal.text;
  if (text.startsWith("'") && text.endsWith("'")) return text.slice(1, -1).replaceAll("''", "'");
  if (text.startsWith('"') && text.endsWith('"') && !/[$`]/.test(text)) return text.slice(1, -1);
  return null;
}

const attributeNames = (node) =>
  [...walk(node)].filter((n) => n.type === "attribute_name").map((n) => lower(n.text));

// The script's own functions by lower-case name: their parameters (lower case) and
// whether they are advanced (and so also take the common parameters).
function scriptFunctions(nodes) {
  const functions = new Map();
  for (const fn of nodes.filter((n) => n.type === "function_statement")) {
    const declared = fn.children.find((c) => c.type === "function_parameter_declaration");
    const block = fn.children.find((c) => c.type === "script_block")?.children.find((c) => c.type === "param_block");
    const params = [declared, block].filter(Boolean).flatMap((n) => [...walk(n)])
      .filter((n) => n.type === "script_parameter");
    const names = new Set(params.map((p) => variableRef(p.children.find((c) => c.type === "variable"))?.name));
    const advanced = [declared, block].filter(Boolean).some((n) =>
      attributeNames(n).some((a) => a === "cmdletbinding" || a === "parameter"));
    if (advanced) for (const common of CMDLETS.commonParameters.parameters) names.add(lower(common));
    functions.set(lower(functionName(fn)), { name: functionName(fn), names });
  }
  return functions;
}

function checkCommands(nodes, problems) {
  const functions = scriptFunctions(nodes);
  for (const command of nodes.filter((n) => n.type === "command")) {
    const nameNode = command.children.find((c) => c.type === "command_name");
    if (nameNode === undefined) continue; // & $scriptblock, & $program: checked where they come from
    const name = nameNode.text;
    // A native program, named with its extension (reg.exe) or by its path.
    if (/[\\/]|\.(exe|com|cmd|bat)$/i.test(name)) continue;
    const own = functions.get(lower(name));
    const cmdlet = cmdlets.get(lower(name));
    if (own === undefined && cmdlet === undefined) {
      problems.push(`${where(nameNode)}: ${name} is neither a function of this script nor a Windows ` +
        "PowerShell 5.1 cmdlet of ps51_cmdlets.json (misspelt, an alias or newer than 5.1? a cmdlet it " +
        "lacks: add it from its 5.1 reference page)");
      continue;
    }
    const elements = command.children.find((c) => c.type === "command_elements");
    for (const parameter of (elements?.children ?? []).filter((c) => c.type === "command_parameter")) {
      const given = parameter.text.replace(/:$/, "");
      const key = lower(given.slice(1));
      if (own !== undefined) {
        if (!own.names.has(key)) {
          problems.push(`${where(parameter)}: ${given} is not a parameter of ${own.name} (this script's function)`);
        }
      } else if (!cmdlet.parameters.has(key)) {
        const newer = cmdlet.newer.get(key);
        problems.push(`${where(parameter)}: ${given} ` + (newer
          ? `of ${cmdlet.name} exists only from PowerShell ${newer.version} on, not in Windows PowerShell 5.1`
          : `is not a parameter of ${cmdlet.name} in Windows PowerShell 5.1 (misspelt? parameters by their full names)`));
      }
    }
  }
}

function checkVariables(nodes, problems) {
  // Where each variable is assigned: at the top (or with a script/global scope from
  // anywhere, which is the same scope) and in which functions, locally.
  const atTop = new Set(AUTOMATIC);
  const inFunction = new Map(); // function's start index -> Set(name)
  const assignedIn = new Map(); // name -> Set(function name)
  const variables = nodes.filter((n) => n.type === "variable");
  for (const v of variables) {
    const ref = variableRef(v);
    if (ref === null || !isAssigned(v)) continue;
    const fn = owner(v);
    if (fn === null || ref.scope !== "") {
      atTop.add(ref.name);
    } else {
      if (!inFunction.has(fn.startIndex)) inFunction.set(fn.startIndex, new Set());
      inFunction.get(fn.startIndex).add(ref.name);
      if (!assignedIn.has(ref.name)) assignedIn.set(ref.name, new Set());
      assignedIn.get(ref.name).add(functionName(fn));
    }
  }
  const reported = new Set();
  for (const v of variables) {
    const ref = variableRef(v);
    if (ref === null || isAssigned(v) || atTop.has(ref.name)) continue;
    const fn = owner(v);
    if (ref.scope === "" && fn !== null && inFunction.get(fn.startIndex)?.has(ref.name)) continue;
    const others = [...(assignedIn.get(ref.name) ?? [])];
    const place = fn === null ? "at the top of the script" : `in ${functionName(fn)}`;
    const problem = others.length === 0
      ? `${v.text} is read but never assigned`
      : `${v.text} is read ${place} but assigned only in ${others.join(", ")}: ` +
        "a function's variables are its own (read it as $script:... after assigning it so, or pass it)";
    const line = `${where(v)}: ${problem}`;
    if (!reported.has(line)) problems.push(line);
    reported.add(line);
  }
}

// An advanced script's parameter defaults must not use what 5.1 sets only afterwards.
function checkParameterDefaults(tree, problems) {
  const block = tree.rootNode.children.find((c) => c.type === "param_block");
  if (block === undefined || !attributeNames(block).some((a) => a === "cmdletbinding" || a === "parameter")) return;
  for (const node of walk(block)) {
    if (node.type !== "variable" || node.parent.type === "script_parameter") continue;
    const ref = variableRef(node);
    if (ref !== null && UNSET_IN_DEFAULTS.has(ref.name)) {
      problems.push(`${where(node)}: ${node.text} in a parameter's default value of an advanced script is empty in ` +
        "Windows PowerShell 5.1 (PowerShell issue #4688): set the default in the script's body");
    }
  }
}

// The $Page table: { key -> { value, node } }, and where it is.
function pageTable(nodes) {
  for (const assignment of nodes.filter((n) => n.type === "assignment_expression" && owner(n) === null)) {
    const target = [...walk(assignment.child(0))].find((n) => n.type === "variable");
    if (target === undefined || variableRef(target)?.name !== PAGE_TABLE) continue;
    const hash = [...walk(assignment)].find((n) => n.type === "hash_literal_expression");
    if (hash === undefined) continue;
    const entries = new Map();
    for (const entry of [...walk(hash)].filter((n) => n.type === "hash_entry")) {
      const key = entry.children.find((c) => c.type === "key_expression").text;
      const literal = [...walk(entry)].find((n) => n.type === "string_literal");
      entries.set(key, { value: literal ? plainValue(literal) : null, node: entry, literal });
    }
    return entries;
  }
  return null;
}

// What a $Page key says shows its text, and that source's texts: { what, texts } or a
// problem text.
function sourceOf(key, sources) {
  let m;
  if (key === "WindowTitle") return { what: "the window title of src/shell/window_shell.cc", texts: [sources.title] };
  if ((m = key.match(/^Button(\w+)$/))) {
    const id = m[1].toLowerCase();
    if (!sources.buttons.has(id)) return `the page has no button with the id "${id}"`;
    return { what: `the button #${id} of the page`, texts: [sources.buttons.get(id)] };
  }
  if ((m = key.match(/^Status(\w+)$/))) {
    const phase = m[1].toLowerCase();
    if (!sources.statusByPhase.has(phase)) return `the page's script has no status text for the phase "${phase}"`;
    return { what: `the status line in the phase "${phase}", as the page's script writes it`,
      texts: [sources.statusByPhase.get(phase)], element: sources.statusId };
  }
  if (key.startsWith("Heading")) {
    return { what: "a heading the page's script writes", texts: [...sources.headings], element: sources.headingId };
  }
  return "its name does not say what shows it: WindowTitle, Status<phase>, Heading<what>, Button<id of the button>";
}

function checkPageTexts(text, nodes, sourcesText, problems) {
  const sources = textSources(sourcesText.page, sourcesText.windowShell);
  problems.push(...sources.problems.map((p) => `the page's sources: ${p}`));
  const table = pageTable(nodes);
  if (table === null) {
    problems.push(`no $Page = @{ ... } table of the page's texts at the top of the script`);
    return;
  }
  for (const [key, entry] of table) {
    const source = sourceOf(key, sources);
    if (entry.value === null) {
      problems.push(`${where(entry.node)}: $Page.${key} is not a plain '...' text`);
    } else if (typeof source === "string") {
      problems.push(`${where(entry.node)}: $Page.${key}: ${source}`);
    } else if (!source.texts.includes(entry.value)) {
      problems.push(`${where(entry.node)}: $Page.${key} is '${entry.value}', which is not ${source.what} ` +
        `(${source.texts.map((t) => `'${t}'`).join(", ") || "none found"})`);
    } else if (source.element && sources.initial.get(source.element) === entry.value) {
      problems.push(`${where(entry.node)}: $Page.${key} '${entry.value}' is shown before the page's script runs, ` +
        "so reading it proves nothing of the page: take a text that only the script writes");
    }
  }

  // $Page.<key> read anywhere must be a key of the table (a hashtable answers $null for
  // any other name, even in strict mode).
  for (const access of nodes.filter((n) => n.type === "member_access")) {
    const target = access.child(0);
    if (target.type !== "variable" || variableRef(target)?.name !== PAGE_TABLE) continue;
    const member = access.children.find((c) => c.type === "member_name")?.text;
    if (member !== undefined && !table.has(member)) {
      const keys = [...table.keys()].join(", ");
      problems.push(`${where(access)}: $Page.${member} is not a text of the $Page table (${keys})`);
    }
  }

  // Russian text lives in the table only: in any other literal it would be held to
  // nothing; in an expanding string or a comment, not even read.
  const tableLiterals = new Set([...table.values()].map((e) => e.literal?.startIndex));
  const literals = nodes.filter((n) => n.type === "string_literal");
  for (const literal of literals) {
    if (!CYRILLIC.test(literal.text)) continue;
    if (plainValue(literal) === null) {
      problems.push(`${where(literal)}: Russian text in an expanding string; keep page texts in plain '...' ` +
        "literals of $Page");
    } else if (!tableLiterals.has(literal.startIndex)) {
      problems.push(`${where(literal)}: Russian text outside the $Page table: name it there by what shows it`);
    }
  }
  // (web-tree-sitter's indices count UTF-16 units, as JavaScript strings do.)
  const inLiteral = (index) => literals.some((l) => l.startIndex <= index && index < l.endIndex);
  const rows = new Set();
  for (const match of text.matchAll(/[\u0400-\u04FF]+/g)) {
    const row = text.slice(0, match.index).split("\n").length;
    if (!inLiteral(match.index) && !rows.has(row)) {
      rows.add(row);
      problems.push(`line ${row}: Russian text outside the page-text literals (comments stay in English)`);
    }
  }
}

export async function checkScript(bytes, sources) {
  const problems = [];
  const bom = bytes.length >= 3 && bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf;
  if (!bom) problems.push("no UTF-8 byte-order mark: Windows PowerShell 5.1 would read it as ANSI");
  let text;
  try {
    text = new TextDecoder("utf-8", { fatal: true }).decode(bom ? bytes.subarray(3) : bytes);
  } catch {
    return [...problems, "not valid UTF-8"];
  }

  const crlf = (text.match(/\r\n/g) ?? []).length;
  const lf = (text.match(/\n/g) ?? []).length - crlf;
  const cr = (text.match(/\r/g) ?? []).length - crlf;
  if (cr > 0 || (crlf > 0 && lf > 0)) {
    problems.push(`mixed line ends (${crlf} CRLF, ${lf} LF, ${cr} CR alone): keep one kind`);
  }

  const tree = (await parser()).parse(text);
  const nodes = [...walk(tree.rootNode)];
  for (const node of nodes) {
    if (node.isError || node.isMissing) {
      const near = node.text.slice(0, 40).replaceAll("\n", "\\n");
      const what = node.isMissing ? `missing ${node.type}` : `near "${near}"`;
      problems.push(`${where(node)}: does not parse as PowerShell 5.1 (${what})`);
    }
  }
  if (tree.rootNode.hasError && !problems.some((p) => p.includes("does not parse"))) {
    problems.push("does not parse as PowerShell 5.1");
  }
  for (const node of nodes) {
    if (node.type === "pipeline_chain_tail") {
      problems.push(`${where(node)}: "&&"/"||" between pipelines needs PowerShell 7`);
    }
  }

  checkCommands(nodes, problems);
  checkVariables(nodes, problems);
  checkParameterDefaults(tree, problems);
  checkPageTexts(text, nodes, sources, problems);
  return problems;
}
