// The page's way to the native side of the tray program: commands, events and window
// resizing, as the one object `api`.
//
// The tray program injects one global object before the page's scripts run:
//
//   window.mirelNative = {
//     invoke(cmd, args) -> Promise   // runs a native command; resolves with its JSON reply,
//                                    // rejects with the native error text
//     listen(event, handler)         // calls handler(payload) for every emitted event
//     startResize(edge)              // interactive resize of this window from edge,
//                                    // e.g. "SouthEast"
//   }
//
// Without it the page runs in a plain browser on "dev-snapshot.json" beside it.

// The only addresses the page opens: the snapshot is outside input, so only GitHub pages.
export const GITHUB = "https://github.com/";

function nativeApi(bridge) {
  return {
    invoke: (cmd, args) => bridge.invoke(cmd, args ?? {}),
    listen: (event, handler) => bridge.listen(event, handler),
    startResize: () => bridge.startResize("SouthEast"),
  };
}

function browserApi() {
  return {
    async invoke(cmd, args) {
      switch (cmd) {
        case "get_snapshot": {
          const res = await fetch("dev-snapshot.json", { cache: "no-store" });
          if (!res.ok) throw new Error(`dev-snapshot.json: HTTP ${res.status}`);
          return res.json();
        }
        case "get_meta":
          return { opacity: 0.96, always_on_top: false, shortcut: "CmdOrCtrl+Shift+G" };
        case "open_url": {
          const url = String(args?.url ?? "");
          // The native side's prefix rule; a browser takes the rest of the address itself.
          if (!url.startsWith(GITHUB)) throw new Error(`refusing to open ${url}`);
          window.open(url, "_blank", "noopener");
          return null;
        }
        default:
          return null;
      }
    },
    listen() {},
    startResize() {},
  };
}

export const api = window.mirelNative ? nativeApi(window.mirelNative) : browserApi();
