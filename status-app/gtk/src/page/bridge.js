// Injected into the dashboard before its own scripts run: window.mirelNative, the page's
// only way to the program. Messages are JSON text; every request gets a reply, and a
// failed one rejects with the program's error text as a plain string.
(() => {
  "use strict";
  const channel = window.webkit.messageHandlers.mirelNative;
  const listeners = new Map();

  const asText = (error) => (error instanceof Error ? error.message : String(error));

  function send(message) {
    let text;
    try {
      text = JSON.stringify(message);
    } catch (error) {
      return Promise.reject(asText(error));
    }
    return channel.postMessage(text).then(
      (reply) => JSON.parse(typeof reply === "number" ? takeReplyPieces(reply) : reply),
      (error) => Promise.reject(asText(error)),
    );
  }

  // A long reply comes in pieces, one script each, before the message's answer, which is
  // then the number they were gathered under. A piece out of turn (the page reloaded
  // halfway) drops what was gathered, and the reply then fails.
  const replyPieces = new Map();
  function replyPiece(id, index, text) {
    const held = index === 0 ? [] : replyPieces.get(id);
    if (!held || held.length !== index) {
      replyPieces.delete(id);
      return;
    }
    held.push(text);
    replyPieces.set(id, held);
  }
  function takeReplyPieces(id) {
    const held = replyPieces.get(id);
    replyPieces.delete(id);
    if (!held) throw "the reply was lost on its way to the page";
    return held.join("");
  }

  function listen(event, handler) {
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Set());
    listeners.get(name).add(handler);
    return () => listeners.get(name).delete(handler);
  }

  // Called by the program with the event's name and its JSON payload as text.
  function emit(event, payloadText) {
    const payload = JSON.parse(payloadText);
    for (const handler of [...(listeners.get(event) ?? [])]) {
      try {
        handler(payload);
      } catch (error) {
        // One failing listener must not keep the event from the others; the error still
        // reaches the page's error reporting.
        setTimeout(() => {
          throw error;
        });
      }
    }
  }

  // A payload too large for one script comes in pieces, one script each, so the page stays
  // free for the user between them; the listeners get it once the last piece is in. A piece
  // out of turn (the page reloaded halfway) drops what was gathered.
  const gathering = new Map();
  function emitPiece(event, index, count, text) {
    let held = gathering.get(event);
    if (index === 0) {
      held = { count, pieces: [] };
      gathering.set(event, held);
    }
    if (!held || held.count !== count || held.pieces.length !== index) {
      gathering.delete(event);
      return;
    }
    held.pieces.push(text);
    if (held.pieces.length < count) return;
    gathering.delete(event);
    emit(event, held.pieces.join(""));
  }

  const windowOps = Object.freeze({
    show: () => send({ kind: "show" }),
    hide: () => send({ kind: "hide" }),
    setFocus: () => send({ kind: "setFocus" }),
    setAlwaysOnTop: (on) => send({ kind: "setAlwaysOnTop", on }),
  });

  const native = Object.freeze({
    invoke: (cmd, args) => send({ kind: "invoke", cmd, args: args === undefined ? {} : args }),
    listen,
    startResize: (edge) => send({ kind: "startResize", edge }),
    window: windowOps,
  });

  Object.defineProperty(window, "mirelNative", { value: native, enumerable: true });
  Object.defineProperty(window, "__mirelEmit", { value: emit });
  Object.defineProperty(window, "__mirelEmitPiece", { value: emitPiece });
  Object.defineProperty(window, "__mirelReplyPiece", { value: replyPiece });

  // A primary press on an element that itself carries data-drag-region moves the window;
  // a double press toggles maximising. Its children (buttons, tabs) keep their clicks.
  document.addEventListener("mousedown", (event) => {
    if (event.button !== 0) return;
    const target = event.target;
    if (!(target instanceof Element) || !target.hasAttribute("data-drag-region")) return;
    event.preventDefault();
    send({ kind: event.detail === 2 ? "toggleMaximize" : "startDrag" }).catch(() => {});
  });
})();
