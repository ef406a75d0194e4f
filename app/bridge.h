#pragma once

#include <webkit2/webkit2.h>

#include <functional>

#include "command_queue.h"

namespace quillory::app {

// The name of the script message handler the interface posts its calls to:
// window.webkit.messageHandlers.quillory.postMessage({command, args}).
inline constexpr char kBridgeName[] = "quillory";

// The command bridge over WebKit: one script message handler with a reply.
// Each call becomes one job of the queue; its answer resolves the page's
// promise with the JSON value or rejects it with the failure text. A message
// carrying `reply: "text"` gets the JSON text as a string instead, which the
// interface asks for and parses.
class Bridge {
 public:
  // Registers the handler on `content` (the user content manager of `view`).
  // REQUIRES: all three outlive the Bridge.
  Bridge(WebKitUserContentManager* content, WebKitWebView* view, CommandQueue& queue);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Locks the application (see CommandQueue::lock) and then tells the page,
  // by dispatching the "app-locked" event on its window, after the answers to
  // the calls it made before.
  void lock_and_notify();

  // `saved` runs on this thread after each successful save_language.
  void on_language_saved(std::function<void()> saved) { language_saved_ = std::move(saved); }

 private:
  static gboolean on_message(WebKitUserContentManager* content, JSCValue* message,
                             WebKitScriptMessageReply* reply, gpointer self);
  void handle(JSCValue* message, WebKitScriptMessageReply* reply);

  WebKitUserContentManager* content_;
  WebKitWebView* view_;
  CommandQueue& queue_;
  gulong handler_ = 0;
  std::function<void()> language_saved_;
};

}  // namespace quillory::app
