#include "command_queue.h"

#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <utility>

namespace quillory::app {

CommandQueue::CommandQueue(GMainContext* main_context)
    : main_context_(main_context != nullptr ? g_main_context_ref(main_context)
                                            : g_main_context_ref_thread_default()) {}

CommandQueue::~CommandQueue() {
  std::deque<Job> dropped;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    dropped.swap(store_.waiting);
    dropped.insert(dropped.end(), std::make_move_iterator(beside_.waiting.begin()),
                   std::make_move_iterator(beside_.waiting.end()));
    beside_.waiting.clear();
  }
  wake_.notify_all();
  // A download in progress ends within its time limit.
  for (Lane* lane : {&store_, &beside_}) {
    if (lane->worker.joinable()) lane->worker.join();
  }
  {
    std::lock_guard lock(mu_);
    if (delivery_ != nullptr) {
      g_source_destroy(delivery_);
      g_source_unref(delivery_);
      delivery_ = nullptr;
    }
    dropped.insert(dropped.end(), std::make_move_iterator(finished_.begin()),
                   std::make_move_iterator(finished_.end()));
    finished_.clear();
  }
  // `dropped` (and the callbacks it holds) goes away here, on the main thread.
  g_main_context_unref(main_context_);
}

void CommandQueue::start(AppState& state) {
  state_ = &state;
  for (Lane* lane : {&store_, &beside_}) {
    lane->worker = std::thread([this, lane] { work(*lane); });
  }
}

void CommandQueue::enqueue(Lane& lane, Job job) {
  {
    std::lock_guard lock(mu_);
    lane.waiting.push_back(std::move(job));
  }
  wake_.notify_all();
}

void CommandQueue::submit(std::string command, std::string args_json, Answer answer) {
  Job job;
  job.command = std::move(command);
  job.args_json = std::move(args_json);
  job.answer = std::move(answer);
  Lane& lane = runs_beside(job.command) ? beside_ : store_;
  enqueue(lane, std::move(job));
}

void CommandQueue::submit_task(Task task, Answer answer, bool network) {
  Job job;
  job.task = std::move(task);
  job.answer = std::move(answer);
  enqueue(network ? beside_ : store_, std::move(job));
}

void CommandQueue::lock(Done done) {
  quillory::lock(*state_);
  Job job;
  job.is_lock = true;
  job.done = std::move(done);
  enqueue(store_, std::move(job));
}

void CommandQueue::work(Lane& lane) {
  // When the machine is busy, the window's thread goes first: a slower unlock
  // is better than a stuttering window. (Linux: the nice value of a thread.)
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mu_);
      wake_.wait(lock, [this, &lane] { return stopping_ || !lane.waiting.empty(); });
      if (stopping_) return;
      job = std::move(lane.waiting.front());
      lane.waiting.pop_front();
    }
    if (job.is_lock) {
      quillory::lock(*state_);
    } else if (job.task) {
      job.reply = job.task(*state_);
    } else {
      job.reply = dispatch(*state_, job.command, job.args_json);
      // The arguments may hold the master password; keep it no longer than
      // the call.
      explicit_bzero(job.args_json.data(), job.args_json.size());
      job.args_json.clear();
    }
    post(std::move(job));
  }
}

// Worker thread: queues the finished job and makes sure one delivery is
// scheduled on the main context.
void CommandQueue::post(Job job) {
  std::lock_guard lock(mu_);
  finished_.push_back(std::move(job));
  if (delivery_ == nullptr) {
    delivery_ = g_idle_source_new();
    g_source_set_priority(delivery_, G_PRIORITY_DEFAULT);
    g_source_set_callback(delivery_, &CommandQueue::deliver, this, nullptr);
    g_source_attach(delivery_, main_context_);
  }
}

// Main thread: answers every finished job, oldest first.
gboolean CommandQueue::deliver(gpointer self) {
  auto* queue = static_cast<CommandQueue*>(self);
  std::deque<Job> jobs;
  {
    std::lock_guard lock(queue->mu_);
    jobs.swap(queue->finished_);
    g_source_unref(queue->delivery_);
    queue->delivery_ = nullptr;
  }
  for (Job& job : jobs) {
    if (job.is_lock) {
      if (job.done) job.done();
    } else if (job.answer) {
      job.answer(job.reply);
    }
  }
  return G_SOURCE_REMOVE;
}

}  // namespace quillory::app
