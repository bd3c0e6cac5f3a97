// The texts that each part of the setup window shows, read from their sources, so that
// a script that looks for them on a real screen can be held to the right one:
//   - the window title: the shell's window description (src/shell/window_shell.cc);
//   - the page (ui/setup.html): each button's accessible name (its text, else its
//     aria-label), the status line's text per phase and the heading's texts as the
//     page's script writes them, and what both show before the script has run.
//
// textSources(pageHtml, windowShellSource) returns
//   { title, buttons: Map(id -> name), statusByPhase: Map(phase -> text), statusId,
//     headings: Set(text), headingId, initial: Map(element id -> text), problems: [text] }
// where problems names what could not be found (each then leaves its part empty).

const ENTITIES = { amp: "&", lt: "<", gt: ">", quot: '"', "#39": "'", nbsp: "\u00a0" };
const decode = (text) => text.replace(/&(amp|lt|gt|quot|#39|nbsp);/g, (_, name) => ENTITIES[name]);
const attribute = (attributes, name) =>
  attributes.match(new RegExp(`\\b${name}="([^"]*)"`))?.[1] ?? null;
// JavaScript string literals (double-quoted, as the page writes them) in a piece of code.
const literals = (code) => [...code.matchAll(/"((?:[^"\\\n]|\\.)*)"/g)].map((m) => JSON.parse(`"${m[1]}"`));

export function textSources(pageHtml, windowShellSource) {
  const problems = [];
  const need = (value, what) => {
    if (value === null || value === undefined) problems.push(`cannot find ${what}`);
    return value ?? null;
  };

  // The window title, as setup_window_description sets it.
  const title = need(windowShellSource.match(/\.title\s*=\s*(?:u8)?"([^"]*)"/)?.[1],
    "the window title (d.title = \"...\") in src/shell/window_shell.cc");

  const buttons = new Map();
  for (const m of pageHtml.matchAll(/<button\b([^>]*)>([\s\S]*?)<\/button>/g)) {
    const id = attribute(m[1], "id");
    const text = decode(m[2].replace(/<[^>]*>/g, "")).replace(/\s+/g, " ").trim();
    const name = text || attribute(m[1], "aria-label");
    if (id !== null && name) buttons.set(id, decode(name));
  }
  if (buttons.size === 0) problems.push("cannot find the page's buttons");

  // What each element with an id shows before any script has run.
  const initial = new Map();
  for (const m of pageHtml.matchAll(/<(\w+)\b([^>]*)>([^<]*)</g)) {
    const id = attribute(m[2], "id");
    if (id !== null) initial.set(id, decode(m[3]).trim());
  }

  const script = need(pageHtml.match(/<script>([\s\S]*?)<\/script>/)?.[1], "the page's script") ?? "";
  // The script's names for elements: const name = document.getElementById("id").
  const byId = new Map();
  for (const m of script.matchAll(/const (\w+) = document\.getElementById\("([^"]+)"\)/g)) byId.set(m[2], m[1]);
  // The strings the script writes into an element: setText(<its name>, <expression>).
  const written = (id) => {
    const name = byId.get(id);
    if (name === undefined) return [];
    return [...script.matchAll(new RegExp(`setText\\(${name},([^;]*)\\);`, "g"))].flatMap((m) => literals(m[1]));
  };

  const statusId = need(pageHtml.match(/<\w+\b[^>]*\bid="([^"]+)"[^>]*\brole="status"/)?.[1],
    'the status line (role="status")');
  const statusByPhase = new Map();
  const table = need(script.match(/const TEXT = \{([\s\S]*?)\};/)?.[1], "the status texts per phase (const TEXT)");
  for (const m of (table ?? "").matchAll(/(\w+): ("(?:[^"\\\n]|\\.)*")/g)) statusByPhase.set(m[1], JSON.parse(m[2]));
  if (statusId !== null && written(statusId).length === 0) {
    problems.push("cannot find where the page's script writes the status line");
  }

  const headingId = need(pageHtml.match(/<h1\b[^>]*\bid="([^"]+)"/)?.[1], "the heading (<h1 id>)");
  const headings = new Set(headingId === null ? [] : written(headingId));
  if (headingId !== null && headings.size === 0) {
    problems.push("cannot find what the page's script writes into the heading");
  }

  return { title, buttons, statusByPhase, statusId, headings, headingId, initial, problems };
}
