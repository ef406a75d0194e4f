/*
 * Runs a periodic check that passes between the main loop and the queue's worker. Getting the bus
 * creates the notifier, the first check and the timer. A check claims due reminders on the worker,
 * sends the notification from the reply, and finish() then settles the claim back on the worker.
 * checking_ stays set along that whole path, so one claim is in hand at a time.
 */
#include "reminder_watch.h"

#include <glib/gi18n-lib.h>

#include <iostream>
#include <utility>

#include "quillory/db.h"
#include "quillory/rates.h"
#include "language.h"

namespace quillory::app {

namespace {

void report(const std::string& why) {
  std::cerr << format_text(_("Renewal reminders: %s"), why.c_str()) << std::endl;
}

}  // namespace

ReminderWatch::ReminderWatch(CommandQueue& queue, Raise raise)
    : queue_(queue), raise_(std::move(raise)), cancellable_(g_cancellable_new()) {
  g_bus_get(G_BUS_TYPE_SESSION, cancellable_, on_bus, this);
}

ReminderWatch::~ReminderWatch() {
  g_cancellable_cancel(cancellable_);  // before the notifier goes: its answers never come
  g_object_unref(cancellable_);
  if (timer_ != 0) g_source_remove(timer_);
}

void ReminderWatch::on_bus(GObject*, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (bus == nullptr) {
    // A cancelled g_bus_get still calls back, with an error, after the destructor may have run; so
    // self must not be touched before this return.
    g_error_free(error);  // no session bus (or the watch is gone): no reminders
    return;
  }
  auto* w = static_cast<ReminderWatch*>(self);
  w->notifier_ = std::make_unique<Notifier>(
      bus, [w](uint32_t, bool clicked, const std::string& token) {
        if (clicked) w->raise_(token);
      });
  g_object_unref(bus);  // the notifier holds it
  w->check();
  w->timer_ = g_timeout_add_seconds(
      kIntervalSeconds,
      +[](gpointer self) {
        static_cast<ReminderWatch*>(self)->check();
        return gboolean{G_SOURCE_CONTINUE};
      },
      w);
}

void ReminderWatch::check() {
  // Returning here also skips the rate update below, so an unfinished reminder check holds back
  // both tasks until a later tick.
  if (checking_) return;  // the last check is still on its way
  checking_ = true;
  // Shared, because the worker's task fills both and the reply reads them after check() has
  // returned.
  auto claim = std::make_shared<reminders::Claim>();
  auto preference = std::make_shared<std::string>();
  queue_.submit_task(
      [claim, preference](AppState& state) {
        auto taken = reminders::claim_due(state.database());
        if (!taken.ok()) return Reply{false, taken.error()};
        *claim = std::move(taken).value();
        *preference = state.database().language();
        return Reply{true, {}};
      },
      [this, claim, preference](const Reply& reply) {
        // With a failed or empty claim there is nothing to settle, so the check ends here;
        // otherwise only the reply in finish() clears checking_.
        if (!reply.ok || claim->empty()) {
          if (!reply.ok) report(reply.body);
          checking_ = false;
          return;
        }
        const reminders::Notice notice =
            claim->notice(reminders::language_named(language_in_use(*preference)));
        notifier_->send(notice.title, notice.body, cancellable_,
                        [this, claim](Result<uint32_t, std::string> sent) {
                          if (!sent.ok()) std::cerr << sent.error() << std::endl;
                          finish(claim, sent.ok());
                        });
      });
  // The daily rate update, once a day when it is turned on, beside the store's
  // calls: its download holds up neither the reminders nor the page.
  queue_.submit_task(
      [](AppState& state) {
        auto updated = rates::daily_update(state.database());
        if (updated && !updated->ok()) return Reply{false, updated->error()};
        return Reply{true, {}};
      },
      [](const Reply& reply) {
        if (!reply.ok) std::cerr << reply.body << std::endl;
      },
      /*network=*/true);
}

// A failed send comes here too, with sent false. checking_ is cleared even when settling fails, or
// no later check would run.
void ReminderWatch::finish(std::shared_ptr<const reminders::Claim> claim, bool sent) {
  queue_.submit_task(
      [claim, sent](AppState& state) {
        Status done = claim->settle(state.database(), sent);
        if (!done.ok()) return Reply{false, done.error().display()};
        return Reply{true, {}};
      },
      [this](const Reply& reply) {
        if (!reply.ok) report(reply.body);
        checking_ = false;
      });
}

}  // namespace quillory::app
