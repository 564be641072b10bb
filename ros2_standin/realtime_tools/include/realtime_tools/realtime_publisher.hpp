// Publishing from a real-time loop without blocking it: the loop fills msg_ and hands it over; a thread of the
// publisher's own sends it.
//
// Typical use in a control loop:
//   if (rt_pub->trylock()) {     // false while the previous message is still waiting to be sent
//     rt_pub->msg_.data = value;
//     rt_pub->unlockAndPublish();
//   }
// Every unlock() wakes the publishing thread, which takes the message for a moment to look whether anything was
// handed over: a trylock() soon after an unlock() can fail although nothing is being sent (until the thread has
// looked, it fails here). A loop must not count on a trylock() succeeding in a given cycle.
#ifndef REALTIME_TOOLS__REALTIME_PUBLISHER_HPP_
#define REALTIME_TOOLS__REALTIME_PUBLISHER_HPP_

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "rclcpp/publisher.hpp"

namespace realtime_tools
{

template<class MessageT>
class RealtimePublisher
{
public:
  using PublisherType = rclcpp::Publisher<MessageT>;
  using PublisherSharedPtr = typename rclcpp::Publisher<MessageT>::SharedPtr;

  // The message the loop fills between a successful trylock() and unlockAndPublish() or unlock().
  MessageT msg_;

  explicit RealtimePublisher(PublisherSharedPtr publisher)
  : publisher_(publisher), is_running_(false), keep_running_(true), turn_(REALTIME)
  {
    thread_ = std::thread(&RealtimePublisher::publishingLoop, this);
  }

  [[deprecated("Use constructor with rclcpp::Publisher<T>::SharedPtr instead")]]
  RealtimePublisher()
  : is_running_(false), keep_running_(false), turn_(REALTIME)
  {
  }

  RealtimePublisher(const RealtimePublisher &) = delete;
  RealtimePublisher & operator=(const RealtimePublisher &) = delete;

  ~RealtimePublisher()
  {
    stop();
    if (thread_.joinable()) {
      thread_.join();
    }
  }

  // Ends the publishing thread; a message handed over afterwards stays pending for good.
  void stop()
  {
    {
      std::lock_guard<std::mutex> guard(msg_mutex_);
      keep_running_ = false;
      woken_ = false;
    }
    updated_cond_.notify_one();
  }

  // Takes the message for writing, without blocking: false while a handed-over message has not been sent yet,
  // while another thread holds the message, or while the publishing thread, woken by an unlock(), has not yet
  // looked at it.
  bool trylock()
  {
    if (msg_mutex_.try_lock()) {
      if (turn_ == REALTIME && !woken_) {
        return true;
      }
      msg_mutex_.unlock();
    }
    return false;
  }

  // trylock(), copy of msg into msg_ and unlockAndPublish() in one go; false (nothing sent) when busy.
  bool tryPublish(const MessageT & msg)
  {
    if (!trylock()) {
      return false;
    }
    msg_ = msg;
    unlockAndPublish();
    return true;
  }

  // Hands msg_ to the publishing thread and releases it.
  void unlockAndPublish()
  {
    turn_ = NON_REALTIME;
    unlock();
  }

  // Takes the message for writing, waiting for the mutex.
  void lock() {msg_mutex_.lock();}

  // Releases the message (without sending it, unless handed over) and wakes the publishing thread.
  void unlock()
  {
    woken_ = keep_running_;
    msg_mutex_.unlock();
    updated_cond_.notify_one();
  }

private:
  enum {REALTIME, NON_REALTIME};

  bool is_running() const {return is_running_;}

  void publishingLoop()
  {
    is_running_ = true;
    while (true) {
      MessageT outgoing;
      {
        std::unique_lock<std::mutex> lock(msg_mutex_);
        updated_cond_.wait(lock, [this] {
            woken_ = false;  // looked
            return turn_ == NON_REALTIME || !keep_running_;
          });
        if (!keep_running_) {
          break;
        }
        outgoing = msg_;
      }
      // Always the plain rclcpp publisher's publish: whatever the publisher object is, it is never gated.
      publisher_->PublisherType::publish(outgoing);
      turn_ = REALTIME;
    }
    is_running_ = false;
  }

  PublisherSharedPtr publisher_;
  std::atomic<bool> is_running_;
  bool keep_running_;  // guarded by msg_mutex_
  // An unlock() woke the publishing thread, which has not yet looked at the message (guarded by msg_mutex_).
  bool woken_ = false;
  std::atomic<int> turn_;
  std::thread thread_;
  std::mutex msg_mutex_;
  std::condition_variable updated_cond_;
};

template<class MessageT>
using RealtimePublisherSharedPtr = std::shared_ptr<RealtimePublisher<MessageT>>;

}  // namespace realtime_tools

#endif  // REALTIME_TOOLS__REALTIME_PUBLISHER_HPP_
