/*
 * Builds the JavaScript that connects a page to the native side: generated constants first, then a
 * fixed body, all inside one function. In the page, invoke posts a message with a fresh id and the
 * key, and its promise settles from the answer's text or from a value that deliver stored earlier.
 * Events take the other direction, from emit to the functions registered with listen. The start
 * commands run last, because they go through invoke on the finished shell object.
 */
#include "shell/bridge_script.hpp"

#include <nlohmann/json.hpp>

namespace sorvel::shell {
namespace {

// The body uses key, label, automation and startCommands, which bridge_script must declare ahead
// of it. The answer "#" means the value was delivered beforehand: after deliver([7, true, v]),
// call 7 answered with "#" resolves to v. Other text is parsed as [ok, value], so [false, "x"]
// rejects with "x". The emit function copies the listeners first, so one may remove itself while
// running, and an exception in one does not stop the rest. The start loop handles rejection
// itself, so an early failure is not reported as unhandled, yet call.answer still rejects for the
// page.
constexpr std::string_view script_body = R"JS(
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const windowHandler = window.webkit.messageHandlers.window;
  const listeners = new Map();
  // Large replies, delivered by script just ahead of their message's answer.
  const delivered = new Map();
  let nextCall = 0;
  let nextListener = 0;
  // Calls sent at document start, ahead of the page's own script: command -> { answer, answered }.
  const startCalls = new Map();

  Object.defineProperty(window, "__SORVEL_IPC__", {
    value: Object.freeze({
      // One array argument, [id, ok, value], and no `this`: the engine then reads the whole script as JSON
      // instead of compiling it, several times faster for a reply of many megabytes.
      deliver(reply) {
        delivered.set(reply[0], [reply[1], reply[2]]);
      },
      // Answers how many listeners took the event.
      emit(event, payload) {
        const handlers = listeners.get(event);
        if (!handlers) return 0;
        const called = Array.from(handlers.values());
        for (const listener of called) {
          try { listener(payload); } catch (error) { console.error(error); }
        }
        return called.length;
      },
    }),
  });

  Object.defineProperty(window, "__SORVEL_SHELL__", {
    value: Object.freeze({
      windowLabel: label,
      automation: automation,
      // The message answers with the reply's text, [ok, value]; a refused one rejects.
      invoke(command, args) {
        try {
          const id = ++nextCall;
          const message = JSON.stringify({ cmd: String(command), id, args: args === undefined ? {} : args, key });
          return post(message).then((text) => {
            let reply = delivered.get(id);
            if (text !== "#" || !reply) reply = JSON.parse(text);
            delivered.delete(id);
            const [ok, value] = reply;
            if (ok) return value;
            throw value;
          });
        } catch (error) {
          return Promise.reject(error);
        }
      },
      // A call the bridge sent as the document started, taken once; `answered` says its reply is already in.
      takeStartCall(command) {
        const call = startCalls.get(command);
        startCalls.delete(command);
        return call;
      },
      destroyWindow() {
        return new Promise((resolve, reject) => {
          try {
            windowHandler.postMessage({ action: "destroy", key });
            resolve();
          } catch (error) {
            reject(error);
          }
        });
      },
      listen(event, listener) {
        const id = ++nextListener;
        let handlers = listeners.get(event);
        if (!handlers) { handlers = new Map(); listeners.set(event, handlers); }
        handlers.set(id, listener);
        return Promise.resolve(() => {
          const current = listeners.get(event);
          if (current) current.delete(id);
        });
      },
    }),
  });

  // A reply already in carries its value too, so that the page can render with it at once.
  for (const command of startCommands) {
    const call = { answer: window.__SORVEL_SHELL__.invoke(command, {}), answered: false, settled: undefined };
    call.answer.then(
      (value) => { call.answered = true; call.settled = { value }; },
      () => { call.answered = true; },
    );
    startCalls.set(command, call);
  }
)JS";

}  // namespace

std::string bridge_script(std::string_view invoke_key, std::string_view window_label, bool automation,
                          const std::vector<std::string>& start_commands) {
    // The wrapper keeps the constants out of the page's global scope and makes the body's early
    // return legal. The strict directive counts only as the function's first statement.
    std::string script = "(() => {\n  \"use strict\";\n";
    // Dumping as JSON gives a quoted and escaped literal, so a"b becomes "a\"b" and cannot end the
    // string early. By default dump throws on text that is not UTF-8.
    script += "  const key = " + nlohmann::json(std::string(invoke_key)).dump() + ";\n";
    script += "  const label = " + nlohmann::json(std::string(window_label)).dump() + ";\n";
    script += std::string("  const automation = ") + (automation ? "true" : "false") + ";\n";
    // An empty list becomes [], and the start loop then sends nothing.
    script += "  const startCommands = " + nlohmann::json(start_commands).dump() + ";\n";
    script += script_body;
    script += "})();\n";
    return script;
}

}  // namespace sorvel::shell
