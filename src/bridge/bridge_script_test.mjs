// The page bridge script, run as the shells inject it, against stand-ins for the two
// web views' message channels (node:vm gives it a fresh global of its own).
//   QUORVEX_BRIDGE_SCRIPT_DUMP=<quorvex_bridge_script_dump> node --test bridge_script_test.mjs
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import vm from "node:vm";

const KEY = "00112233445566778899aabbccddeeff";
const dump = process.env.QUORVEX_BRIDGE_SCRIPT_DUMP;

function load(transport, window) {
  const source = execFileSync(dump, [KEY, transport], { encoding: "utf8" });
  const context = vm.createContext({ window });
  vm.runInContext(source, context);
  return context;
}

// Lets every queued promise reaction run.
const settle = () => new Promise((resolve) => setImmediate(resolve));

function webview2() {
  const sent = [];
  const listeners = [];
  const window = {
    chrome: {
      webview: {
        postMessage: (text) => sent.push(text),
        addEventListener: (type, fn) => type === "message" && listeners.push(fn),
      },
    },
  };
  const deliver = (data) => listeners.forEach((fn) => fn({ data }));
  return { window, sent, deliver };
}

test("defines only a locked __QUORVEX_IPC__ with invoke", () => {
  const { window } = webview2();
  const before = Object.getOwnPropertyNames(window);
  load("webview2", window);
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
});

test("webview2: calls carry the key and resolve or reject by their reply", async () => {
  const { window, sent, deliver } = webview2();
  load("webview2", window);
  const state = window.__QUORVEX_IPC__.invoke("setup_state");
  const refused = window.__QUORVEX_IPC__.invoke("plugin:window|minimize", { a: 1 });
  assert.deepEqual(sent.map((t) => JSON.parse(t)), [
    { key: KEY, id: 1, cmd: "setup_state", args: null },
    { key: KEY, id: 2, cmd: "plugin:window|minimize", args: { a: 1 } },
  ]);
  // Foreign, malformed and unknown-id messages are ignored.
  deliver({ id: 1 });
  deliver("not json");
  deliver('{"id":99,"ok":true,"result":1}');
  deliver('{"id":2,"ok":false,"error":"Command plugin:window|minimize not allowed by ACL"}');
  deliver('{"id":1,"ok":true,"result":{"phase":"installing","percent":42}}');
  // Results come from the script's own realm: compare them as JSON.
  assert.equal(JSON.stringify(await state), '{"phase":"installing","percent":42}');
  await assert.rejects(refused, (e) => {
    assert.equal(e.name, "Error");
    assert.equal(e.message, "Command plugin:window|minimize not allowed by ACL");
    return true;
  });
  // A reply settles its call once; a repeat is ignored.
  deliver('{"id":1,"ok":false,"error":"late"}');
  await settle();
});

test("webkit: the handler's promise carries the reply; no reply leaves the call pending", async () => {
  const sent = [];
  const replies = [];
  const window = {
    webkit: {
      messageHandlers: {
        quorvex: {
          postMessage: (text) => {
            sent.push(text);
            return Promise.resolve(replies.shift());
          },
        },
      },
    },
  };
  load("webkit", window);
  replies.push('{"id":1,"ok":true,"result":null}', undefined);
  const closed = window.__QUORVEX_IPC__.invoke("setup_close");
  let dropped = "pending";
  window.__QUORVEX_IPC__.invoke("setup_state").then(
    () => (dropped = "resolved"),
    () => (dropped = "rejected"),
  );
  assert.equal(await closed, null);
  await settle();
  assert.equal(dropped, "pending");
  assert.deepEqual(JSON.parse(sent[0]), { key: KEY, id: 1, cmd: "setup_close", args: null });
  assert.equal(Object.getOwnPropertyNames(window).includes("__QUORVEX_IPC__"), true);
});
