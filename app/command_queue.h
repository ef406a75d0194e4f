#pragma once

#include <glib.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "quillory/commands.h"

namespace quillory::app {

// Serves bridge calls one at a time, in arrival order, on one worker thread,
// and hands every answer back on the main thread (the thread that owns
// `main_context`). Argon2 during unlock or a long export therefore never
// blocks the event loop.
//
// All public methods must be called on the main thread. Callbacks run on the
// main thread, in the order the worker finished the jobs, and are also
// destroyed there; the worker never touches them.
class CommandQueue {
 public:
  using Answer = std::function<void(const Reply&)>;
  using Done = std::function<void()>;

  // nullptr means the thread-default main context of the caller.
  explicit CommandQueue(GMainContext* main_context = nullptr);
  // Stops the worker after the job in progress, drops the waiting calls
  // unanswered and joins.
  ~CommandQueue();
  CommandQueue(const CommandQueue&) = delete;
  CommandQueue& operator=(const CommandQueue&) = delete;

  // Starts serving. Calls submitted before are kept and served from now on,
  // so nothing is answered before the store is open.
  // REQUIRES: not started; `state` outlives this queue.
  void start(AppState& state);
  bool started() const { return state_ != nullptr; }

  // A command that waits on the network or reads a large file before it
  // touches the store (runs_beside) is served by a worker of its own, in turn
  // with the other such calls and tasks, so that a slow download or a long
  // rate file holds up no other call.
  void submit(std::string command, std::string args_json, Answer answer);

  // Work of the program's own (no bridge command) on the store, served in
  // turn with the calls on the worker (or, with `network`, with the calls that
  // wait on the network); `answer` gets the task's reply.
  using Task = std::function<Reply(AppState&)>;
  void submit_task(Task task, Answer answer, bool network = false);

  // Locks at once, and again once every call that arrived before has been
  // served: an unlock running or waiting at this moment cannot leave the
  // application unlocked. `done` runs when that second lock has been made,
  // after the answers of those calls. A call waiting on the network that was
  // unlocked when it began still saves what it fetched (exchange rates, which
  // hold nothing secret).
  // REQUIRES: started()
  void lock(Done done);

 private:
  struct Job {
    bool is_lock = false;
    std::string command;
    std::string args_json;
    Task task;  // instead of a command when set
    Answer answer;
    Done done;
    Reply reply;  // filled by the worker
  };

  // The calls a worker serves: the store's, or those served beside them.
  struct Lane {
    std::deque<Job> waiting;  // GUARDED_BY(mu_)
    std::thread worker;
  };

  void enqueue(Lane& lane, Job job);
  void work(Lane& lane);
  void post(Job job);
  static gboolean deliver(gpointer self);

  GMainContext* main_context_;
  AppState* state_ = nullptr;

  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<Job> finished_;  // GUARDED_BY(mu_)
  GSource* delivery_ = nullptr;  // GUARDED_BY(mu_): scheduled, not yet run
  bool stopping_ = false;  // GUARDED_BY(mu_)

  Lane store_;
  Lane beside_;
};

}  // namespace quillory::app
