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
// of text ("line N: ..." where it has a place); empty when the script passes. With null
// for the sources, a script that looks for no page text, the page's texts are not checked.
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
  "matches", "myinvocation", "psboundparameters", "psversiontable", "pshome", "pwd", "home", "this",
  "?", "^", "$",
]);
// What Windows PowerShell 5.1 has not set yet while an advanced script binds its parameters.
const UNSET_IN_DEFAULTS = new Set(["psscriptroot", "pscommandpath", "myinvocation"]);
// The script's table of page texts, and the script's functions that look for them on
// the screen (by lower-case name), each with the kinds of text it may be given: every
// read of a page text is one of these, a comparison with a window's name, or a message.
const PAGE_TABLE = "page";
const PAGE_SEARCHES = new Map([
  ["find-button", { kinds: ["Button"], what: "Find-Button (a search for a button)" }],
  ["find-text", { kinds: ["Status", "Heading"], what: "Find-Text (a search for a status or heading text)" }],
  ["wait-pagetext", { kinds: ["Status", "Heading"], what: "Wait-PageText (a wait for a status or heading text)" }],
]);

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

// The cmdlets of the data file by lower-case name: { name, parameters (lower case ->
// spelling), sets: [{ name, params: Set, positional: [{ name, at, rest }] }], switches,
// values (lower case -> accepted values), exclusive: [Set], newer }.
const COMMON = CMDLETS.commonParameters;
const commonSwitches = new Set(COMMON.switches.map(lower));
const commonValues = new Map(Object.entries(COMMON.values).map(([p, v]) => [lower(p), v]));
const cmdlets = new Map(Object.entries(CMDLETS.cmdlets).map(([name, entry]) => {
  const sets = Object.entries(entry.parameterSets).map(([setName, list]) => {
    const params = new Set();
    const positional = [];
    for (const item of list) {
      const [, param, at, rest] = item.match(/^(\w+)(?:@(\d+)(\+)?)?$/);
      params.add(lower(param));
      if (at !== undefined) positional.push({ name: lower(param), at: Number(at), rest: rest !== undefined });
    }
    positional.sort((a, b) => a.at - b.at);
    return { name: setName, params, positional };
  });
  const parameters = new Map();
  for (const list of Object.values(entry.parameterSets)) {
    for (const item of list) parameters.set(lower(item.replace(/@.*/, "")), item.replace(/@.*/, ""));
  }
  for (const common of COMMON.parameters) parameters.set(lower(common), common);
  return [lower(name), {
    name, parameters, sets,
    switches: new Set([...(entry.switches ?? []), ...COMMON.switches].map(lower)),
    values: new Map([...commonValues, ...Object.entries(entry.values ?? {}).map(([p, v]) => [lower(p), v])]),
    exclusive: (entry.exclusive ?? []).map((group) => new Set(group.map(lower))),
    newer: new Map(Object.entries(entry.newer ?? {}).map(([p, version]) => [lower(p), { p, version }])),
  }];
}));

// Static members of .NET that .NET Framework 4.x lacks, by "type::member" in lower case
// without a leading "system.".
const typeKey = (name) => lower(name).replace(/^system\./, "");
const DOTNET_LACKS = new Map(Object.entries(CMDLETS.dotnet.members).map(([key, entry]) => {
  const [type, member] = key.split("::");
  return [`${typeKey(type)}::${lower(member)}`, { key, ...entry }];
}));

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
const assignedCache = new Map(); // start index -> isAssigned, for the tree being checked
function isAssigned(node) {
  if (!assignedCache.has(node.startIndex)) assignedCache.set(node.startIndex, assignedAt(node));
  return assignedCache.get(node.startIndex);
}
function assignedAt(node) {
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

// The literal text of an argument: a bare word or a plain string; null for anything else
// (a variable, an expression), which the check cannot know.
function literalArgument(node) {
  if (node === null) return null;
  if (node.type === "generic_token") return /[$`@(]/.test(node.text) ? null : node.text;
  const literals = [...walk(node)].filter((n) => n.type === "string_literal");
  if (literals.length !== 1 || literals[0].text.length !== node.text.length) return null;
  return plainValue(literals[0]);
}

const attributeNames = (node) =>
  [...walk(node)].filter((n) => n.type === "attribute_name").map((n) => lower(n.text));

// The script's own functions by lower-case name: their parameters (lower case), in order,
// each a switch or not, whether one takes the remaining arguments, and whether they are
// advanced (and so also take the common parameters).
function scriptFunctions(nodes) {
  const functions = new Map();
  const argsReaders = new Set(nodes.filter((n) => n.type === "variable" && lower(n.text) === "$args")
    .map((n) => owner(n)?.startIndex));
  for (const fn of nodes.filter((n) => n.type === "function_statement")) {
    const declared = fn.children.find((c) => c.type === "function_parameter_declaration");
    const block = fn.children.find((c) => c.type === "script_block")?.children.find((c) => c.type === "param_block");
    const params = [declared, block].filter(Boolean).flatMap((n) => [...walk(n)])
      .filter((n) => n.type === "script_parameter");
    const names = new Set();
    const positional = [];
    const switches = new Set();
    let rest = false;
    for (const p of params) {
      const name = variableRef(p.children.find((c) => c.type === "variable"))?.name;
      names.add(name);
      const attributes = p.children.find((c) => c.type === "attribute_list")?.text ?? "";
      if (/\[switch\]/i.test(attributes)) switches.add(name);
      else positional.push({ name, at: positional.length, rest: false });
      if (/ValueFromRemainingArguments/i.test(attributes)) rest = true;
    }
    const usesArgs = argsReaders.has(fn.startIndex);
    if (rest || usesArgs) positional.push({ name: "", at: positional.length, rest: true });
    const advanced = [declared, block].filter(Boolean).some((n) =>
      attributeNames(n).some((a) => a === "cmdletbinding" || a === "parameter"));
    if (advanced) {
      for (const common of COMMON.parameters) names.add(lower(common));
      for (const common of commonSwitches) switches.add(common);
    }
    functions.set(lower(functionName(fn)), {
      name: functionName(fn), names, switches,
      sets: [{ name: "", params: names, positional }],
      values: advanced ? commonValues : new Map(),
      exclusive: [],
    });
  }
  return functions;
}

// What a hashtable variable splatted at `splat` (@name) holds, from the assignments in
// the same function (or at the top): { keys: [{ name, value node, node }] }, "array"
// for an array, or null when the check cannot tell (assigned elsewhere, or from an
// expression).
function splattedKeys(splat, nodes) {
  const ref = variableRef(splat);
  if (ref === null) return null;
  const fn = owner(splat);
  const keys = [];
  let kind = null;
  const same = (a, b) => (a === null ? b === null : b !== null && a.startIndex === b.startIndex);
  for (const v of nodes.filter((n) => n.type === "variable" && same(owner(n), fn) && isAssigned(n))) {
    if (variableRef(v)?.name !== ref.name) continue;
    const assignment = (() => {
      for (let up = v.parent; up !== null; up = up.parent) if (up.type === "assignment_expression") return up;
      return null;
    })();
    if (assignment === null) return null;
    const target = assignment.child(0);
    const value = assignment.child(2);
    const access = [...walk(target)].find((n) => n.type === "element_access" || n.type === "member_access");
    if (access !== undefined) {
      // $h['Key'] = value, $h.Key = value
      const key = access.type === "member_access"
        ? access.children.find((c) => c.type === "member_name")?.text
        : literalArgument(access.child(2));
      if (key) keys.push({ name: key, value, node: access });
      continue;
    }
    const hash = value === null ? undefined : [...walk(value)].find((n) => n.type === "hash_literal_expression");
    if (hash !== undefined && value.text.trim().startsWith("@{")) {
      kind = "hash";
      const entries = [...walk(hash)].filter((n) => n.type === "hash_entry" && n.parent.parent.startIndex === hash.startIndex);
      for (const entry of entries) {
        const keyNode = entry.children.find((c) => c.type === "key_expression");
        const name = literalArgument(keyNode.child(0)) ?? keyNode.text;
        keys.push({ name, value: entry.children.find((c) => c.type === "pipeline") ?? null, node: entry });
      }
    } else if (value !== null && /^@\(|,/.test(value.text.trim())) {
      return "array";
    } else {
      return null;
    }
  }
  return kind === "hash" ? { keys } : null;
}

// A command's arguments: named ({ name as given, key in lower case, value node or null,
// node, splat: variable text or null }), positional nodes, and whether arguments the
// check cannot see (an array or unknown splat) may add positional ones.
function commandArguments(command, target, nodes) {
  const named = [];
  const positional = [];
  let unknownPositional = false;
  const elements = (command.children.find((c) => c.type === "command_elements")?.children ?? [])
    .filter((c) => c.type !== "redirection");
  for (let i = 0; i < elements.length; i++) {
    const element = elements[i];
    if (element.type === "command_argument_sep") continue;
    if (element.type === "command_parameter") {
      const given = element.text.replace(/:$/, "").slice(1);
      const key = lower(given);
      // -Name:value binds the value whatever the parameter; otherwise a switch takes none.
      let j = i + 1;
      const colon = element.text.endsWith(":") || elements[j]?.text === ":";
      while (elements[j]?.type === "command_argument_sep") j++;
      let value = null;
      if (colon || (!target.switches.has(key) && elements[j] !== undefined && elements[j].type !== "command_parameter")) {
        value = elements[j] ?? null;
        if (value !== null) i = j;
      }
      named.push({ given, key, value, node: element, splat: null });
      continue;
    }
    const variable = element.type === "array_literal_expression" && element.childCount === 1
      ? element.child(0).child(0) : null;
    if (variable?.type === "variable" && variable.text.startsWith("@")) {
      const held = splattedKeys(variable, nodes);
      if (held === null || held === "array") {
        unknownPositional = true;
        if (held === null) named.push(null); // unknown names: no parameter set check
        continue;
      }
      for (const key of held.keys) {
        named.push({ given: key.name, key: lower(key.name), value: key.value, node: key.node, splat: variable.text });
      }
      continue;
    }
    positional.push(element);
  }
  return { named, positional, unknownPositional };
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
    const target = own ?? cmdlet;
    const what = own !== undefined ? `${own.name} (this script's function)` : cmdlet.name;
    const { named, positional, unknownPositional } = commandArguments(command, target, nodes);
    let known = true;
    for (const arg of named) {
      if (arg === null) { known = false; continue; }
      const as = arg.splat === null ? `-${arg.given}` : `the key ${arg.given} of the splatted ${arg.splat}`;
      if (own !== undefined) {
        if (!own.names.has(arg.key)) {
          problems.push(`${where(arg.node)}: ${as} is not a parameter of ${what}`);
          known = false;
        }
      } else if (!cmdlet.parameters.has(arg.key)) {
        const newer = cmdlet.newer.get(arg.key);
        problems.push(`${where(arg.node)}: ${as} ` + (newer
          ? `of ${cmdlet.name} exists only from PowerShell ${newer.version} on, not in Windows PowerShell 5.1`
          : `is not a parameter of ${cmdlet.name} in Windows PowerShell 5.1 (misspelt? parameters by their full names)`));
        known = false;
      }
      const accepted = target.values.get(arg.key);
      const value = accepted === undefined ? null : literalArgument(arg.value);
      if (value !== null && !accepted.some((v) => lower(v) === lower(value))) {
        problems.push(`${where(arg.node)}: '${value}' is not a value of -${cmdlet?.parameters.get(arg.key) ?? arg.given} ` +
          `in Windows PowerShell 5.1 (${accepted.join(", ")})`);
      }
    }
    if (!known) continue;
    const keys = named.map((a) => a.key);
    for (const group of target.exclusive) {
      const together = named.filter((a) => group.has(a.key));
      if (together.length > 1) {
        problems.push(`${where(together[1].node)}: ${together.map((a) => `-${a.given}`).join(" and ")} of ${what} ` +
          "cannot be given together");
      }
    }
    // The sets that take every named parameter (the common ones are in all of them).
    const isCommon = (key) => own === undefined && COMMON.parameters.some((p) => lower(p) === key);
    const setKeys = keys.filter((k) => !isCommon(k));
    const sets = target.sets.filter((set) => setKeys.every((k) => set.params.has(k)));
    if (sets.length === 0) {
      // Name the first pair that no one set takes together.
      let pair = null;
      for (let a = 0; a < setKeys.length && pair === null; a++) {
        for (let b = a + 1; b < setKeys.length && pair === null; b++) {
          if (!target.sets.some((s) => s.params.has(setKeys[a]) && s.params.has(setKeys[b]))) pair = [a, b];
        }
      }
      const args = named.filter((a) => !isCommon(a.key));
      const which = pair === null ? args.map((a) => `-${a.given}`).join(", ")
        : `-${args[pair[0]].given} and -${args[pair[1]].given}`;
      problems.push(`${where(command)}: no Windows PowerShell 5.1 parameter set of ${what} takes ${which} together`);
      continue;
    }
    if (unknownPositional) continue;
    // Positional arguments go, in order, to the set's positional parameters not given by name.
    const room = (set) => {
      const free = set.positional.filter((p) => !keys.includes(p.name));
      return free.some((p) => p.rest) ? Infinity : free.length;
    };
    const most = Math.max(...sets.map(room));
    if (positional.length > most) {
      const extra = positional[most];
      const slots = sets.find((s) => room(s) === most).positional.filter((p) => !keys.includes(p.name))
        .map((p) => own === undefined ? cmdlet.parameters.get(p.name) : `$${p.name}`);
      problems.push(`${where(extra)}: ${what} takes ${most} positional argument${most === 1 ? "" : "s"} here in ` +
        `Windows PowerShell 5.1${slots.length ? ` (${slots.join(", ")})` : ""}, given ${positional.length}: ` +
        `'${extra.text}' is one too many`);
    }
  }
}

// Escapes of PowerShell 6 and later in an expanding string or a bare word: 5.1 reads
// `e as "e" and `u{...} as "u{...}".
function checkEscapes(nodes, problems) {
  const kinds = new Set(["expandable_string_literal", "expandable_here_string_literal", "generic_token"]);
  for (const node of nodes.filter((n) => kinds.has(n.type))) {
    const skip = [...walk(node)].filter((n) => n.type === "sub_expression")
      .map((n) => [n.startIndex - node.startIndex, n.endIndex - node.startIndex]);
    const text = node.text;
    for (let i = 0; i < text.length - 1; i++) {
      if (text[i] !== "`" || skip.some(([a, b]) => a <= i && i < b)) continue;
      const next = text[i + 1];
      if (next === "e" || (next === "u" && text[i + 2] === "{")) {
        const row = node.startPosition.row + text.slice(0, i).split("\n").length;
        problems.push(`line ${row}: the escape \`${next === "e" ? "e" : "u{...}"} exists only from PowerShell 6 on: ` +
          `Windows PowerShell 5.1 reads it as "${next === "e" ? "e" : "u{"}" (write [char]0x1b or [char]0x...)`);
      }
      i++;
    }
  }
}

// Static .NET members that .NET Framework 4.x, which Windows PowerShell 5.1 runs on, lacks.
function checkDotNet(nodes, problems) {
  for (const node of nodes.filter((n) => n.type === "invokation_expression" || n.type === "member_access")) {
    const type = node.child(0);
    if (type?.type !== "type_literal" || node.child(1)?.text !== "::") continue;
    const member = node.children.find((c) => c.type === "member_name")?.text;
    const typeName = type.children.find((c) => c.type === "type_spec")?.text;
    if (member === undefined || typeName === undefined) continue;
    const lack = DOTNET_LACKS.get(`${typeKey(typeName)}::${lower(member)}`);
    if (lack !== undefined) {
      problems.push(`${where(node)}: ${type.text}::${member} (${lack.key}) exists only from ${lack.since} on: ` +
        `Windows PowerShell 5.1 runs on .NET Framework 4.x, which lacks it (${lack.source})`);
    }
  }
}

// C# that Windows PowerShell 5.1's Add-Type cannot compile: it compiles through the .NET
// Framework's CodeDom provider, whose compiler knows C# 5 only. The source is a string
// given to Add-Type, or one assigned to a variable given to it.
const CSHARP_NEWER = [
  [/\?\.|\?\[/, "a null-conditional operator (?. or ?[, C# 6)"],
  [/\bnameof\s*\(/, "nameof (C# 6)"],
  [/\bout\s+var\s+\w+/, "an out variable declared in the call (C# 7)"],
  [/\bis\s+(var|[A-Z]\w*)\s+[a-z]\w*\s*[)&|]/, "a pattern with a declaration (C# 7)"],
];
function checkAddTypeSources(nodes, problems) {
  // The strings assigned to each variable (a string alone on the right), by lower-case name.
  const assigned = new Map();
  for (const literal of nodes.filter((n) => n.type === "string_literal")) {
    let up = literal.parent;
    while (up !== null && up.type !== "assignment_expression" && up.text.length === literal.text.length) up = up.parent;
    if (up?.type !== "assignment_expression" || up.child(2)?.text.trim() !== literal.text) continue;
    const target = up.child(0);
    const variable = [...walk(target)].find((n) => n.type === "variable");
    const ref = variable === undefined ? null : variableRef(variable);
    if (ref === null || target.text.trim() !== variable.text) continue;
    assigned.set(ref.name, [...(assigned.get(ref.name) ?? []), literal]);
  }
  for (const command of nodes.filter((n) => n.type === "command")) {
    if (lower(command.children.find((c) => c.type === "command_name")?.text ?? "") !== "add-type") continue;
    const given = [...walk(command)].flatMap((n) => {
      if (n.type === "string_literal") return [n];
      const ref = n.type === "variable" ? variableRef(n) : null;
      return ref === null ? [] : assigned.get(ref.name) ?? [];
    });
    for (const literal of given) {
      const report = (code, index, what) => {
        const row = literal.startPosition.row + code.slice(0, index).split("\n").length;
        problems.push(`line ${row}: ${what} in Add-Type's C#: Windows PowerShell 5.1 compiles C# 5 only`);
      };
      // Comments say nothing of the syntax; nor, but for their own kind, do strings.
      const code = literal.text.replace(/\/\/[^\n]*/g, (c) => " ".repeat(c.length))
        .replace(/\/\*[\s\S]*?\*\//g, (c) => c.replace(/[^\n]/g, " "));
      const interpolated = code.search(/\$@?"|@\$"/);
      if (interpolated >= 0) report(code, interpolated, 'an interpolated string ($"...", C# 6)');
      const bare = code.replace(/@"(?:[^"]|"")*"|"(?:[^"\\\n]|\\.)*"|'(?:[^'\\\n]|\\.)'/g,
        (s) => s.replace(/[^\n]/g, " "));
      for (const [pattern, what] of CSHARP_NEWER) {
        const match = bare.match(pattern);
        if (match) report(bare, match.index, what);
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
  const assignments = nodes.filter((n) => n.type === "assignment_expression" &&
    /^\$(script:)?page$/i.test(n.child(0).text.trim()) && owner(n) === null);
  for (const assignment of assignments) {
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

// What a $Page key names the text of: "WindowTitle", "Button", "Status" or "Heading",
// and for the last two the page's state it belongs to (lower case).
function keyKind(key) {
  const m = key.match(/^(WindowTitle|Button|Status|Heading)(\w*)$/);
  return m === null ? null : { kind: m[1], state: m[1] === "Status" || m[1] === "Heading" ? lower(m[2]) : null };
}

// How a read of $Page.<key> at `access` is used: in a message (an expanding string), as
// the window's name (compared with a .Name), given to one of PAGE_SEARCHES, or none of
// these (null).
function pageUse(access) {
  // Only the text itself, or an element of a list of texts, counts as given: a text
  // changed on its way (joined, cut) is no page text any more.
  let direct = true;
  let below = access;
  for (let up = access.parent; up !== null; below = up, up = up.parent) {
    if (up.type === "expandable_string_literal" || up.type === "expandable_here_string_literal") {
      return { kinds: null, what: "a message" };
    }
    const operator = up.type === "comparison_expression"
      ? up.children.find((c) => c.type === "comparison_operator") : undefined;
    if (operator !== undefined) {
      const other = up.children.find((c) => c.startIndex !== below.startIndex && c.type !== "comparison_operator");
      if (direct && /^-[ci]?eq$/i.test(operator.text) && /\.Name$/.test(other?.text.trim() ?? "")) {
        return { kinds: ["WindowTitle"], what: "a comparison with a window's name" };
      }
      return null;
    }
    if (up.type === "command") {
      if (!direct) return null;
      return PAGE_SEARCHES.get(lower(up.children.find((c) => c.type === "command_name")?.text ?? "")) ?? null;
    }
    if (up.type === "script_block" || up.type === "statement_block") return null;
    if (up.namedChildCount > 1 && up.type !== "array_literal_expression" && up.type !== "command_elements") {
      direct = false;
    }
  }
  return null;
}

// Each read of a page text is held to the kind of element its key names (a button text
// searched for as a button, a status or heading as the page's text, the title as a
// window's name), and a read in a function named after a state of the page (a phase of
// the status line or a heading's state, say Test-Installing or Find-FailedScreen) to a
// text of that state: a text swapped where it is used would otherwise pass, its table
// entry being right.
function checkPageUses(nodes, table, sources, problems) {
  const states = new Set([...sources.statusByPhase.keys()]);
  for (const key of table.keys()) {
    const kind = keyKind(key);
    if (kind?.state) states.add(kind.state);
  }
  const searches = [...PAGE_SEARCHES.values()].map((s) => s.what.split(" ")[0]).join(", ");
  for (const access of nodes.filter((n) => n.type === "member_access")) {
    const target = access.child(0);
    if (target.type !== "variable" || variableRef(target)?.name !== PAGE_TABLE) continue;
    const key = access.children.find((c) => c.type === "member_name")?.text;
    const kind = key === undefined ? null : keyKind(key);
    if (kind === null || !table.has(key)) continue; // reported above
    const use = pageUse(access);
    if (use === null) {
      problems.push(`${where(access)}: $Page.${key} is read where nothing looks for it: give it to one of ` +
        `${searches}, or compare it with a window's .Name`);
    } else if (use.kinds !== null && !use.kinds.includes(kind.kind)) {
      problems.push(`${where(access)}: $Page.${key}, a text of the kind ${kind.kind}, is given to ${use.what}, ` +
        `which looks for ${use.kinds.join(" or ")} texts`);
    }
    const fn = owner(access);
    if (fn === null || kind.state === null) continue;
    const words = functionName(fn).split(/-|(?=[A-Z])/).map(lower);
    const state = words.find((w) => states.has(w));
    if (state !== undefined && state !== kind.state) {
      problems.push(`${where(access)}: $Page.${key}, a text of the state "${kind.state}", is read in ` +
        `${functionName(fn)}, which is about the state "${state}"`);
    }
  }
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

  checkPageUses(nodes, table, sources, problems);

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

// tree-sitter-powershell 0.26.4 takes a "#" right after an escape in a double-quoted
// string ("`t#") for the start of a comment, and so fails on valid 5.1 such as
// $line.Split("`t#"). The parser gets the text with each such "#" replaced by "_": the
// text keeps its length, so every position holds, and no check reads that character.
const parseable = (text) => text.replace(/(`[^\r\n])#/g, "$1_");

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

  const tree = (await parser()).parse(parseable(text));
  assignedCache.clear();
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
  checkEscapes(nodes, problems);
  checkDotNet(nodes, problems);
  checkAddTypeSources(nodes, problems);
  checkVariables(nodes, problems);
  checkParameterDefaults(tree, problems);
  if (sources !== null) checkPageTexts(text, nodes, sources, problems);
  return problems;
}
