/*
 * Implements a service client whose calls complete through futures and optional callbacks.
 * ClientBase sends a type-erased request and returns its sequence number. Client<ServiceT> then
 * stores a Pending entry, holding a promise and optionally a shared future and a callback, under
 * that number while holding pending_mutex_. When a reply is taken, handle_response removes the
 * matching entry and fulfils it, and replies with no entry are dropped. Callers can give up on
 * requests with remove_pending_request or prune_pending_requests.
 */
#ifndef RCLCPP__CLIENT_HPP_
#define RCLCPP__CLIENT_HPP_

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "rclcpp/detail/dds_endpoint.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp/node_interfaces/node_base_interface.hpp"
#include "rclcpp/waitable.hpp"
#include "rmw/types.h"
#include "rosidl_typesupport_introspection_cpp/service_type_support_decl.hpp"

namespace rclcpp
{

namespace detail
{

// Pairs the future handed to the caller with the sequence number its request was sent under, which
// is the key remove_pending_request expects.
template<typename FutureT>
struct FutureAndRequestId
{
  FutureT future;
  int64_t request_id;

  FutureAndRequestId(FutureT impl, int64_t req_id) : future(std::move(impl)), request_id(req_id) {}

  auto get() {return this->future.get();}
  bool valid() const noexcept {return this->future.valid();}
  void wait() const {return this->future.wait();}
  template<class Rep, class Period>
  std::future_status wait_for(const std::chrono::duration<Rep, Period> & timeout_duration) const
  {
    return this->future.wait_for(timeout_duration);
  }
  template<class Clock, class Duration>
  std::future_status wait_until(const std::chrono::time_point<Clock, Duration> & timeout_time) const
  {
    return this->future.wait_until(timeout_time);
  }
};

}  // namespace detail

// A service client: requests go to "rq/<name>Request" carrying the reply reader's identity, replies come back on
// "rr/<name>Reply" and are matched to pending requests by sequence number, as in rmw_fastrtps.
class ClientBase : public rclcpp::Waitable
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS_NOT_COPYABLE(ClientBase)

  ClientBase(rclcpp::node_interfaces::NodeBaseInterface * node_base, const std::string & service_name,
    const rosidl_service_type_support_t & type_support, const rmw_qos_profile_t & qos_profile);
  ~ClientBase() override;

  const char * get_service_name() const;
  // True when a server's request reader and reply writer are both matched.
  bool service_is_ready() const;

  template<typename RepT = int64_t, typename RatioT = std::milli>
  bool wait_for_service(std::chrono::duration<RepT, RatioT> timeout = std::chrono::duration<RepT, RatioT>(-1))
  {
    // Converts the timeout to nanoseconds, e.g. a timeout of 2 s becomes 2000000000 ns.
    return wait_for_service_nanoseconds(std::chrono::duration_cast<std::chrono::nanoseconds>(timeout));
  }

  virtual std::shared_ptr<void> create_response() = 0;
  virtual void handle_response(std::shared_ptr<rmw_request_id_t> request_header,
    std::shared_ptr<void> response) = 0;

  bool is_ready() override;
  std::shared_ptr<void> take_data() override;
  void execute(std::shared_ptr<void> & data) override;

protected:
  bool wait_for_service_nanoseconds(std::chrono::nanoseconds timeout);
  // Sends a request; returns its sequence number.
  int64_t send_request_type_erased(const void * request);

  std::shared_ptr<rclcpp::Context> context_;

private:
  std::string service_name_;
  std::unique_ptr<detail::DdsWriter> request_writer_;
  std::unique_ptr<detail::DdsReader> reply_reader_;
  // Each field holds a 16-byte identity.
  int8_t reply_reader_guid_[16];
  int8_t request_writer_guid_[16];
};

template<typename ServiceT>
class Client : public ClientBase
{
public:
  using Request = typename ServiceT::Request;
  using Response = typename ServiceT::Response;
  using SharedRequest = std::shared_ptr<Request>;
  using SharedResponse = std::shared_ptr<Response>;
  using Promise = std::promise<SharedResponse>;
  using SharedPromise = std::shared_ptr<Promise>;
  using Future = std::future<SharedResponse>;
  using SharedFuture = std::shared_future<SharedResponse>;
  using CallbackType = std::function<void (SharedFuture)>;

  RCLCPP_SMART_PTR_DEFINITIONS(Client)

  struct FutureAndRequestId : detail::FutureAndRequestId<std::future<SharedResponse>>
  {
    using detail::FutureAndRequestId<std::future<SharedResponse>>::FutureAndRequestId;
    SharedFuture share() noexcept {return this->future.share();}
  };

  struct SharedFutureAndRequestId : detail::FutureAndRequestId<std::shared_future<SharedResponse>>
  {
    using detail::FutureAndRequestId<std::shared_future<SharedResponse>>::FutureAndRequestId;
  };

  Client(rclcpp::node_interfaces::NodeBaseInterface * node_base, const std::string & service_name,
    const rmw_qos_profile_t & qos_profile)
  : ClientBase(node_base, service_name,
      *rosidl_typesupport_introspection_cpp::get_service_type_support_handle<ServiceT>(), qos_profile)
  {}

  std::shared_ptr<void> create_response() override {return std::make_shared<Response>();}

  void handle_response(std::shared_ptr<rmw_request_id_t> request_header, std::shared_ptr<void> response) override
  {
    // The entry is moved out under the lock and fulfilled after the lock is released. A callback
    // that sends another request or removes one would otherwise deadlock, because std::mutex is
    // not recursive.
    Pending pending;
    {
      std::lock_guard<std::mutex> lock(pending_mutex_);
      auto it = pending_.find(request_header->sequence_number);
      if (it == pending_.end()) {
        return;  // a reply for a request given up, or for another client
      }
      pending = std::move(it->second);
      pending_.erase(it);
    }
    // Relies on `response` having been made by create_response, i.e. a real Response.
    auto typed = std::static_pointer_cast<Response>(response);
    pending.promise->set_value(typed);
    if (pending.callback) {
      // The callback receives the same shared future returned to the caller, which is already
      // ready at this point.
      pending.callback(pending.shared_future);
    }
  }

  FutureAndRequestId async_send_request(SharedRequest request)
  {
    auto promise = std::make_shared<Promise>();
    Future future = promise->get_future();
    // Without a callback, the Pending entry carries only the promise, and the caller holds the
    // sole std::future.
    int64_t id = enqueue(request, Pending{promise, {}, {}});
    return FutureAndRequestId(std::move(future), id);
  }

  template<typename CallbackT>
  SharedFutureAndRequestId async_send_request(SharedRequest request, CallbackT && cb)
  {
    auto promise = std::make_shared<Promise>();
    // Shared before storing, so the caller's handle and the one passed to the callback refer to
    // the same result.
    SharedFuture future = promise->get_future().share();
    int64_t id = enqueue(request, Pending{promise, future, CallbackType(std::forward<CallbackT>(cb))});
    return SharedFutureAndRequestId(future, id);
  }

  bool remove_pending_request(int64_t request_id)
  {
    std::lock_guard<std::mutex> lock(pending_mutex_);
    // True only while the request was still pending. Erasing drops the stored promise, and once no
    // other copy of it exists, a waiting std::future gets a broken_promise error.
    return pending_.erase(request_id) != 0u;
  }

  size_t prune_pending_requests()
  {
    std::lock_guard<std::mutex> lock(pending_mutex_);
    // Reports how many requests were given up.
    size_t n = pending_.size();
    pending_.clear();
    return n;
  }

private:
  struct Pending
  {
    SharedPromise promise;
    SharedFuture shared_future;
    CallbackType callback;
  };

  // Sequence numbers become map keys, so a reply is matched to its entry by sequence number alone.
  int64_t enqueue(const SharedRequest & request, Pending pending)
  {
    // The lock covers the send, so that a reply cannot be handled before its request is registered.
    std::lock_guard<std::mutex> lock(pending_mutex_);
    int64_t id = this->send_request_type_erased(request.get());
    pending_.emplace(id, std::move(pending));
    return id;
  }

  std::mutex pending_mutex_;
  std::map<int64_t, Pending> pending_;
};

}  // namespace rclcpp

#endif  // RCLCPP__CLIENT_HPP_
