// The page bridge scripts, run as the shells inject them, against stand-ins for the
// two web views' message channels. node:vm gives each script a global of its own: the
// WebKit pair runs in two of them, as the page's world and the bridge's world, which
// share only the document's events (one EventTarget), as WebKit's script worlds do.
//   QUORVEX_BRIDGE_SCRIPT_DUMP=<quorvex_bridge_script_dump> node --test bridge_script_test.mjs
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import vm from "node:vm";

const KEY = "00112233445566778899aabbccddeeff";
const ORIGIN = "quorvex://localhost";
const OWN = { protocol: "quorvex:", host: "localhost" };
const dump = process.env.QUORVEX_BRIDGE_SCRIPT_DUMP;

// Runs one script in a fresh global whose `window` is `window` and returns the global.
function load(kind, window, location = OWN) {
  const source = execFileSync(dump, [KEY, ORIGIN, kind], { encoding: "utf8" });
  const context = vm.createContext({ window, location, CustomEvent });
  vm.runInContext(source, context);
  return context;
}

// Lets every queued promise reaction run.
const settle = () => new Promise((resolve) => setImmediate(resolve));

// Follows a promise: .state is "pending", {resolved: <JSON>} or {rejected: <message>}.
function track(promise) {
  const tracked = { state: "pending" };
  promise.then(
    (value) => (tracked.state = { resolved: JSON.stringify(value) }),
    (error) => (tracked.state = { rejected: error.message }),
  );
  return tracked;
}

// How a promise stands once everything queued has run.
async function outcome(promise) {
  const tracked = track(promise);
  await settle();
  return tracked.state;
}

// WebView2's channel; with `reply`, the host answers each message with
// reply(message) one turn later.
function webview2(reply) {
  const sent = [];
  const listeners = [];
  const deliver = (data) => listeners.forEach((fn) => fn({ data }));
  const window = {
    chrome: {
      webview: {
        postMessage: (text) => {
          sent.push(text);
          if (reply) setImmediate(() => deliver(reply(JSON.parse(text))));
        },
        addEventListener: (type, fn) => type === "message" && listeners.push(fn),
      },
    },
  };
  return { window, sent, deliver };
}

// One document seen from two worlds: each world's window has its own properties but
// dispatches to and listens on the same events. `reply(text)` answers the handler
// (undefined: WebKit's answer when the host sends none).
function webkitDocument(reply) {
  const events = new EventTarget();
  const world = (extra) => ({
    addEventListener: events.addEventListener.bind(events),
    dispatchEvent: events.dispatchEvent.bind(events),
    ...extra,
  });
  const posted = [];
  const page = world({});
  const bridge = world({
    webkit: {
      messageHandlers: {
        quorvex: {
          postMessage: (text) => {
            posted.push(text);
            return Promise.resolve(reply(JSON.parse(text)));
          },
        },
      },
    },
  });
  load("webkit", bridge);
  const pageGlobal = load("webkit-page", page);
  return { page, pageGlobal, posted, events };
}

const answer = (id, ok, value) =>
  JSON.stringify(ok ? { id, ok, result: value } : { id, ok, error: value });

test("in a document of another origin no script defines or sends anything", async () => {
  const elsewhere = [
    { protocol: "https:", host: "evil.test" },
    { protocol: "quorvex:", host: "localhost.evil.test" },
    { protocol: "quorvex:", host: "localhost:8080" },
    { protocol: "http:", host: "localhost" },
    { protocol: "about:", host: "" },
  ];
  for (const kind of ["webkit", "webkit-page", "webview2"]) {
    for (const location of elsewhere) {
      const touched = [];
      const spy = (name) => () => touched.push(name);
      const window = {
        addEventListener: spy("addEventListener"),
        dispatchEvent: spy("dispatchEvent"),
        chrome: { webview: { postMessage: spy("post"), addEventListener: spy("listen") } },
        webkit: { messageHandlers: { quorvex: { postMessage: spy("post") } } },
      };
      const before = Object.getOwnPropertyNames(window);
      load(kind, window, location);
      assert.deepEqual(Object.getOwnPropertyNames(window), before, `${kind} ${location.host}`);
      assert.deepEqual(touched, [], `${kind} ${location.host}`);
    }
  }
});

test("defines only a locked __QUORVEX_IPC__ with invoke", () => {
  const { window: webview2Page } = webview2();
  load("webview2", webview2Page);
  const pageWorlds = [webview2Page, webkitDocument(() => undefined).page];
  for (const window of pageWorlds) {
    const before = Object.getOwnPropertyNames(window).filter((n) => n !== "__QUORVEX_IPC__");
    assert.deepEqual(Object.getOwnPropertyNames(window), [...before, "__QUORVEX_IPC__"]);
    const d = Object.getOwnPropertyDescriptor(window, "__QUORVEX_IPC__");
    assert.equal(d.writable, false);
    assert.equal(d.configurable, false);
    assert.deepEqual(Object.keys(d.value), ["invoke"]);
    assert.ok(Object.isFrozen(d.value));
    assert.throws(() => {
      window.__QUORVEX_IPC__ = null;
    }, TypeError);
    assert.equal(typeof window.__QUORVEX_IPC__.invoke, "function");
  }
});

test("webview2: calls carry the key and resolve or reject by their reply", async () => {
  const { window, sent, deliver } = webview2();
  load("webview2", window);
  const state = track(window.__QUORVEX_IPC__.invoke("setup_state"));
  const refused = track(window.__QUORVEX_IPC__.invoke("plugin:window|minimize", { a: 1 }));
  assert.deepEqual(sent.map((t) => JSON.parse(t)), [
    { key: KEY, id: 1, cmd: "setup_state", args: null },
    { key: KEY, id: 2, cmd: "plugin:window|minimize", args: { a: 1 } },
  ]);
  // Foreign, malformed and unknown-id messages are ignored.
  deliver({ id: 1 });
  deliver("not json");
  deliver('{"id":99,"ok":true,"result":1}');
  deliver(answer(2, false, "Command plugin:window|minimize not allowed by ACL"));
  deliver(answer(1, true, { phase: "installing", percent: 42 }));
  await settle();
  assert.deepEqual(state.state, { resolved: '{"phase":"installing","percent":42}' });
  assert.deepEqual(refused.state, { rejected: "Command plugin:window|minimize not allowed by ACL" });
  // A reply settles its call once; a repeat is ignored.
  deliver(answer(1, false, "late"));
  await settle();
  assert.deepEqual(state.state, { resolved: '{"phase":"installing","percent":42}' });
});

test("webkit: the bridge's world adds the key; the page's world never sees it", async () => {
  const { page, pageGlobal, posted, events } = webkitDocument(({ id, cmd }) =>
    cmd === "setup_state" ? answer(id, true, { phase: "installing", percent: 42 }) : undefined,
  );
  // Page script, after the bridge's scripts: it replaces what it can and listens to
  // everything on the shared channel.
  const seen = [];
  const see = (value) => seen.push(typeof value === "object" ? JSON.stringify(value) : String(value));
  for (const type of ["quorvex-bridge-call", "quorvex-bridge-reply"]) {
    events.addEventListener(type, (event) => see(event.detail), true);
  }
  vm.runInContext(
    `for (const [object, name] of [[JSON, 'stringify'], [JSON, 'parse'], [Map.prototype, 'set'],
                                   [String.prototype, 'slice'], [Promise.prototype, 'then']]) {
       const original = object[name];
       object[name] = function (...args) { see(this); args.forEach(see); return original.apply(this, args); };
     }`,
    Object.assign(pageGlobal, { see }),
  );

  const state = page.__QUORVEX_IPC__.invoke("setup_state", { a: [1] });
  const unanswered = page.__QUORVEX_IPC__.invoke("setup_close");
  assert.deepEqual(await outcome(state), { resolved: '{"phase":"installing","percent":42}' });
  // No reply from the host (WebKit's undefined) leaves the call pending.
  assert.equal(await outcome(unanswered), "pending");
  assert.deepEqual(posted.map((t) => JSON.parse(t)), [
    { key: KEY, id: 1, cmd: "setup_state", args: { a: [1] } },
    { key: KEY, id: 2, cmd: "setup_close", args: null },
  ]);
  assert.ok(seen.length >= 3, seen.join("\n"));
  assert.ok(!seen.some((text) => text.includes(KEY)), seen.join("\n"));
});

test("every call settles, whatever its arguments", async () => {
  const cyclic = {};
  cyclic.self = cyclic;
  // What the page hands to invoke, and what goes out as `args` (undefined: the call
  // rejects at once and nothing is sent).
  const cases = [
    [undefined, null],
    [() => 1, null],
    [Symbol("s"), null],
    [{ toJSON: () => undefined }, null],
    [{ f: () => 1, n: NaN, u: undefined }, { n: null }],
    [[() => 1], [null]],
    ["\ud800", "\ud800"],
    [cyclic, undefined],
    [10n, undefined],
  ];
  for (const transport of ["webview2", "webkit"]) {
    // The host refuses every call it gets, by its id.
    const refuse = ({ id }) => answer(id, false, "refused");
    let sent;
    let invoke;
    if (transport === "webview2") {
      const channel = webview2(refuse);
      load("webview2", channel.window);
      invoke = channel.window.__QUORVEX_IPC__.invoke;
      sent = channel.sent;
    } else {
      const document = webkitDocument(refuse);
      invoke = document.page.__QUORVEX_IPC__.invoke;
      sent = document.posted;
    }
    for (const [args, expected] of cases) {
      const before = sent.length;
      const result = await outcome(invoke("x", args));
      const label = `${transport} ${String(typeof args === "symbol" ? "symbol" : args)}`;
      if (expected === undefined) {
        assert.equal(sent.length, before, label);
        assert.equal(typeof result.rejected, "string", label);
      } else {
        assert.equal(sent.length, before + 1, label);
        assert.deepEqual(JSON.parse(sent.at(-1)).args, expected, label);
        assert.deepEqual(result, { rejected: "refused" }, label);
      }
    }
  }
});
