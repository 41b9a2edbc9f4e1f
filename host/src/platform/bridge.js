// Injected at document start into the interface's top frame only. The token is known to this
// closure alone, so a frame of another origin that reaches the message handler is refused.
(() => {
  const handler = window.webkit.messageHandlers.morel;
  const token = "@TOKEN@";
  const invoke = (command, args) =>
    handler.postMessage({ token, command, args: args ?? {} }).then((reply) => {
      if (reply && reply.ok) return reply.value ?? null;
      throw new Error(reply && typeof reply.error === "string" ? reply.error : "host error");
    });
  Object.defineProperty(window, "__morelHost", {
    value: Object.freeze({ invoke, windowLabel: "@WINDOW@", webviewLabel: "@WEBVIEW@", platform: "@PLATFORM@" }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
