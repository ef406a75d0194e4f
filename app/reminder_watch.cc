#include "reminder_watch.h"

#include <iostream>
#include <utility>

#include "quillory/db.h"
#include "quillory/rates.h"

namespace quillory::app {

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
  if (checking_) return;  // the last check is still on its way
  checking_ = true;
  auto claim = std::make_shared<reminders::Claim>();
  queue_.submit_task(
      [claim](AppState& state) {
        auto taken = reminders::claim_due(state.database());
        if (!taken.ok()) return Reply{false, taken.error()};
        *claim = std::move(taken).value();
        return Reply{true, {}};
      },
      [this, claim](const Reply& reply) {
        if (!reply.ok || claim->empty()) {
          if (!reply.ok) std::cerr << "续费提醒: " << reply.body << std::endl;
          checking_ = false;
          return;
        }
        const reminders::Notice notice = claim->notice();
        notifier_->send(notice.title, notice.body, cancellable_,
                        [this, claim](Result<uint32_t, std::string> sent) {
                          if (!sent.ok()) std::cerr << sent.error() << std::endl;
                          finish(claim, sent.ok());
                        });
      });
  // The daily rate update, once a day when it is turned on; it waits behind
  // the reminders' claim, never before it.
  queue_.submit_task(
      [](AppState& state) {
        auto updated = rates::daily_update(state.database());
        if (updated && !updated->ok()) return Reply{false, updated->error()};
        return Reply{true, {}};
      },
      [](const Reply& reply) {
        if (!reply.ok) std::cerr << reply.body << std::endl;
      });
}

void ReminderWatch::finish(std::shared_ptr<const reminders::Claim> claim, bool sent) {
  queue_.submit_task(
      [claim, sent](AppState& state) {
        Status done = claim->settle(state.database(), sent);
        if (!done.ok()) return Reply{false, done.error().display()};
        return Reply{true, {}};
      },
      [this](const Reply& reply) {
        if (!reply.ok) std::cerr << "续费提醒: " << reply.body << std::endl;
        checking_ = false;
      });
}

}  // namespace quillory::app
