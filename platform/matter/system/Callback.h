#pragma once

namespace matter {

// A link that can take itself out of whatever CallbackQueue holds it. Cancelling (or destroying)
// it guarantees that the queue will never deliver it. Only on the Matter thread.
class Cancelable {
 public:
  Cancelable() = default;
  Cancelable(const Cancelable&) = delete;
  Cancelable& operator=(const Cancelable&) = delete;
  virtual ~Cancelable() { cancel(); }

  // Unlinks this object from its queue; does nothing when it is not queued.
  void cancel() {
    if (next_ == nullptr) return;
    prev_->next_ = next_;
    next_->prev_ = prev_;
    next_ = prev_ = nullptr;
  }
  bool isQueued() const { return next_ != nullptr; }

 private:
  friend class CallbackQueue;
  Cancelable* next_ = nullptr;
  Cancelable* prev_ = nullptr;
};

// A notification function with its context, deliverable through a CallbackQueue.
// `Function` is a plain function type whose first parameter is the context (void*).
// Function and context are fixed at construction; queueing it is only on the Matter thread.
template <typename Function>
class Callback final : public Cancelable {
 public:
  Callback(Function* function, void* context) : function_(function), context_(context) {}
  Function* function() const { return function_; }
  void* context() const { return context_; }

 private:
  Function* function_;
  void* context_;
};

// An intrusive FIFO list of Cancelable links; it does not own them. Only on the Matter thread.
class CallbackQueue {
 public:
  CallbackQueue() { head_.next_ = head_.prev_ = &head_; }
  ~CallbackQueue() {
    while (!empty()) head_.next_->cancel();
    head_.next_ = head_.prev_ = nullptr;  // the sentinel is not a queued link
  }
  CallbackQueue(const CallbackQueue&) = delete;
  CallbackQueue& operator=(const CallbackQueue&) = delete;

  // Appends `link`, taking it out of any queue it was in.
  void enqueue(Cancelable* link) {
    link->cancel();
    link->prev_ = head_.prev_;
    link->next_ = &head_;
    head_.prev_->next_ = link;
    head_.prev_ = link;
  }
  bool empty() const { return head_.next_ == &head_; }
  // Removes and returns the oldest link, or null when empty.
  Cancelable* dequeue() {
    if (empty()) return nullptr;
    Cancelable* link = head_.next_;
    link->cancel();
    return link;
  }

 private:
  Cancelable head_;
};

}  // namespace matter
