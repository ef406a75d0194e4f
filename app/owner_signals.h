#pragma once

#include <gio/gio.h>

#include <string>
#include <vector>

namespace quillory::app {

// Signals of a service known by a well-known name on a bus, taken from that
// service alone. Every subscription names the unique name of the name's
// current owner as its sender, so a signal that another connection on the
// bus sends (broadcast, or addressed to this one) never reaches `callback`.
// When the name changes hands the subscriptions follow it; while it has no
// owner nothing is taken. The owner is looked up and followed here rather
// than left to GDBus: GLib releases before the 2024 fix (2.78.5, 2.80.1, and
// Debian 12's 2.74.6-2+deb12u1) let a well-known sender match any sender of a
// signal addressed to this connection.
//
// REQUIRES: created and destroyed on one thread; `callback` runs on the main
// context that was that thread's default at construction.
class OwnerSignals {
 public:
  struct Match {
    const char* interface;
    const char* member;
    std::string path;  // empty: any path
  };

  // `owner`, when the caller already knows the name's owner (its unique
  // name), is heard from at once: a signal it sends straight after a call is
  // not missed while the owner is being looked up.
  OwnerSignals(GDBusConnection* bus, const char* name, std::vector<Match> matches,
               GDBusSignalCallback callback, gpointer data, const std::string& owner = {});
  ~OwnerSignals();
  OwnerSignals(const OwnerSignals&) = delete;
  OwnerSignals& operator=(const OwnerSignals&) = delete;

 private:
  static void on_owner(GDBusConnection* bus, const gchar* name, const gchar* owner, gpointer self);
  static void on_no_owner(GDBusConnection* bus, const gchar* name, gpointer self);
  void subscribe(const std::string& owner);
  void unsubscribe();

  GDBusConnection* bus_;
  std::vector<Match> matches_;
  GDBusSignalCallback callback_;
  gpointer data_;
  std::string owner_;  // the one subscribed to; empty while none
  std::vector<guint> ids_;
  guint watch_id_ = 0;
};

}  // namespace quillory::app
