// Injected at document start into the main frame of every page of the page scheme.
// __FW_LABEL__ and __FW_CHANNEL_KEY__ are replaced with the window's label and its webview's
// channel key (JSON strings) per webview.
(() => {
  if (window.location.origin !== "app://localhost" || window.__FW__) return;
  const label = __FW_LABEL__;
  // Sent with every command and kept in this closure: frames of the page, even of its own
  // origin, get no copy of this script and so cannot call commands themselves.
  const channelKey = __FW_CHANNEL_KEY__;
  // Our own references, so that a page replacing fetch cannot intercept answers.
  const fetchRef = window.fetch.bind(window);
  const encode = encodeURIComponent;

  function invoke(cmd, args = {}) {
    let body;
    let type;
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      body = args;
      type = "application/octet-stream";
    } else {
      body = JSON.stringify(args === undefined ? {} : args);
      type = "application/json";
    }
    // Without a prototype: fetch reads every member of its options, and a getter that page
    // script put on Object.prototype would otherwise be handed these objects, key and all.
    // (Literals, not Object.create: a replaced global would see the key too.)
    const headers = { __proto__: null, "Content-Type": type, "X-FW-Channel-Key": channelKey };
    const init = { __proto__: null, method: "POST", body, headers, cache: "no-store" };
    return fetchRef("ipc://localhost/" + encode(String(cmd)), init).then(
      async (r) => {
        const ct = r.headers.get("Content-Type") || "";
        if (r.ok) return ct.startsWith("application/octet-stream") ? r.arrayBuffer() : r.json();
        let msg;
        try {
          msg = await r.json();
        } catch (_) {
          msg = "command " + cmd + " failed with status " + r.status;
        }
        throw msg;
      },
      (e) => {
        throw "command channel unavailable: " + (e && e.message ? e.message : String(e));
      },
    );
  }

  const listeners = new Map(); // event -> Map(id -> {handler, target})
  let nextId = 1;
  function listen(event, handler, options = {}) {
    const id = nextId++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, { handler, target: options.target });
    return Promise.resolve(() => {
      const m = listeners.get(event);
      if (m) m.delete(id);
    });
  }
  function once(event, handler, options = {}) {
    let off = null;
    const p = listen(event, (e) => {
      if (off) off();
      handler(e);
    }, options);
    return p.then((u) => (off = u));
  }
  function deliver(event, payload) {
    const m = listeners.get(event);
    if (!m) return;
    for (const [id, { handler }] of [...m]) {
      try {
        handler({ event, payload, id });
      } catch (e) {
        console.error("[fw] listener of " + event + " failed", e);
      }
    }
  }
  Object.defineProperty(window, "__FW_DELIVER__", { value: deliver });

  const snake = (s) => s.replace(/[A-Z]/g, (c) => "_" + c.toLowerCase());
  const win = { label };
  for (const name of [
    "close", "destroy", "show", "hide", "setFocus", "minimize", "unminimize", "maximize",
    "unmaximize", "toggleMaximize", "center", "startDragging", "isFocused", "isVisible",
    "isMinimized", "isMaximized", "isFullscreen", "isResizable", "isDecorated", "title",
    "innerSize", "outerSize", "innerPosition", "outerPosition", "scaleFactor", "theme",
  ]) {
    win[name] = () => invoke("plugin:window|" + snake(name), { label });
  }
  win.setTitle = (value) => invoke("plugin:window|set_title", { label, value });
  win.setSize = (value) => invoke("plugin:window|set_size", { label, value });
  win.setPosition = (value) => invoke("plugin:window|set_position", { label, value });
  win.setFullscreen = (value) => invoke("plugin:window|set_fullscreen", { label, value });

  const fw = {
    invoke,
    listen,
    once,
    emit: (event, payload = null) => invoke("plugin:event|emit", { event, payload }).then(() => {}),
    emitTo: (target, event, payload = null) =>
      invoke("plugin:event|emit_to", { target, event, payload }).then(() => {}),
    convertFileSrc: (path, protocol = "asset") => protocol + "://localhost/" + encode(path),
    metadata: Object.freeze({ windowLabel: label, webviewLabel: label }),
    window: Object.freeze(win),
    webview: Object.freeze({
      label,
      setZoom: (value) => invoke("plugin:webview|set_webview_zoom", { value }).then(() => {}),
    }),
    app: Object.freeze({
      getName: () => invoke("plugin:app|name"),
      getVersion: () => invoke("plugin:app|version"),
      getIdentifier: () => invoke("plugin:app|identifier"),
      getFrameworkVersion: () => invoke("plugin:app|framework_version"),
    }),
  };
  Object.defineProperty(window, "__FW__", { value: Object.freeze(fw), enumerable: false });
})();
