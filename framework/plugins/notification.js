// The notification plugin's page script: window.Notification becomes calls of the plugin.
(function () {
  if (!window.__FW__ || window.__ML_NOTIFICATION__) return;
  window.__ML_NOTIFICATION__ = true;
  const invoke = window.__FW__.invoke;
  let permission = "default";
  const store = (answer) => {
    permission = answer === "prompt" || answer === "prompt-with-rationale" ? "default" : answer;
  };
  function Notification(title, options) {
    const opts = options || {};
    opts.title = title;
    Object.freeze(opts);
    invoke("plugin:notification|notify", { options: opts }).catch(() => {});
  }
  Notification.requestPermission = function () {
    return invoke("plugin:notification|request_permission").then((answer) => {
      store(answer);
      return answer;
    });
  };
  Object.defineProperty(Notification, "permission", {
    enumerable: true,
    get: () => permission,
    set: () => {
      throw new Error("Readonly property");
    },
  });
  window.Notification = Notification;
  const alwaysGranted = false;
  if (alwaysGranted) permission = "granted";
  else if (permission === "default")
    invoke("plugin:notification|is_permission_granted").then(
      (granted) => {
        if (permission === "default") permission = granted === true ? "granted" : granted === false ? "denied" : "default";
      },
      () => {},
    );
})();
