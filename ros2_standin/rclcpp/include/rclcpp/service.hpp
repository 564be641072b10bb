/*
 * Declares a service server: ServiceBase holds a request reader and a reply writer and exposes the
 * Waitable hooks an executor drives. Service<ServiceT> supplies the typed parts: create_request
 * makes an empty request and handle_request runs the user callback. The constructor picks one of
 * three callback forms at compile time from what the callable accepts. For the two immediate
 * forms, handle_request builds a response, runs the callback and sends the reply. For the deferred
 * form it only runs the callback, which must answer later through send_response with the same
 * request header.
 */
#ifndef RCLCPP__SERVICE_HPP_
#define RCLCPP__SERVICE_HPP_

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "rclcpp/detail/dds_endpoint.hpp"
#include "rclcpp/logger.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp/node_interfaces/node_base_interface.hpp"
#include "rclcpp/waitable.hpp"
#include "rmw/types.h"
#include "rosidl_typesupport_introspection_cpp/service_type_support_decl.hpp"

namespace rclcpp
{

// A service server over the topics "rq/<name>Request" and "rr/<name>Reply", as rmw_fastrtps names them.
class ServiceBase : public rclcpp::Waitable
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS_NOT_COPYABLE(ServiceBase)

  ServiceBase(rclcpp::node_interfaces::NodeBaseInterface * node_base, const std::string & service_name,
    const rosidl_service_type_support_t & type_support, const rmw_qos_profile_t & qos_profile);
  ~ServiceBase() override;

  const char * get_service_name();

  virtual std::shared_ptr<void> create_request() = 0;
  virtual std::shared_ptr<rmw_request_id_t> create_request_header();
  virtual void handle_request(std::shared_ptr<rmw_request_id_t> request_header,
    std::shared_ptr<void> request) = 0;

  bool take_type_erased_request(void * request_out, rmw_request_id_t & request_id_out);

  bool is_ready() override;
  std::shared_ptr<void> take_data() override;
  void execute(std::shared_ptr<void> & data) override;

protected:
  void send_response_type_erased(const rmw_request_id_t & request_id, const void * response);

  rclcpp::Logger logger_;

private:
  std::string service_name_;
  std::unique_ptr<detail::DdsReader> request_reader_;
  std::unique_ptr<detail::DdsWriter> reply_writer_;
};

template<typename ServiceT>
class Service : public ServiceBase, public std::enable_shared_from_this<Service<ServiceT>>
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS(Service)

  using Request = typename ServiceT::Request;
  using Response = typename ServiceT::Response;
  using CallbackType = std::function<void (const std::shared_ptr<Request>, std::shared_ptr<Response>)>;
  using CallbackWithHeaderType = std::function<void (const std::shared_ptr<rmw_request_id_t>,
      const std::shared_ptr<Request>, std::shared_ptr<Response>)>;
  // Deferred responses: the callback answers later through send_response.
  using DeferredCallbackType = std::function<void (const std::shared_ptr<rmw_request_id_t>,
      const std::shared_ptr<Request>)>;

  template<typename CallbackT>
  Service(rclcpp::node_interfaces::NodeBaseInterface * node_base, const std::string & service_name,
    CallbackT && callback, const rmw_qos_profile_t & qos_profile)
  : ServiceBase(node_base, service_name,
      *rosidl_typesupport_introspection_cpp::get_service_type_support_handle<ServiceT>(), qos_profile)
  {
    using Header = std::shared_ptr<rmw_request_id_t>;
    // Checked in this order, so a callable that fits more than one form, such as a generic lambda,
    // takes the first form it fits.
    if constexpr (std::is_invocable_v<CallbackT, std::shared_ptr<Request>, std::shared_ptr<Response>>) {
      callback_ = CallbackType(std::forward<CallbackT>(callback));
    } else if constexpr (std::is_invocable_v<CallbackT, Header, std::shared_ptr<Request>,
      std::shared_ptr<Response>>)
    {
      callback_with_header_ = CallbackWithHeaderType(std::forward<CallbackT>(callback));
    } else if constexpr (std::is_invocable_v<CallbackT, Header, std::shared_ptr<Request>>) {
      deferred_callback_ = DeferredCallbackType(std::forward<CallbackT>(callback));
    } else {
      // The condition depends on CallbackT, so the assertion fires only when this branch is
      // instantiated, that is when no form fits.
      static_assert(sizeof(CallbackT) == 0, "unsupported service callback signature");
    }
  }

  std::shared_ptr<void> create_request() override {return std::make_shared<Request>();}

  void handle_request(std::shared_ptr<rmw_request_id_t> request_header, std::shared_ptr<void> request) override
  {
    // Unchecked cast: request must have come from this service's create_request.
    auto typed_request = std::static_pointer_cast<Request>(request);
    if (deferred_callback_) {
      deferred_callback_(request_header, typed_request);
      return;
    }
    auto response = std::make_shared<Response>();
    if (callback_) {
      callback_(typed_request, response);
    } else {
      // The constructor assigned exactly one of the three callbacks and the deferred one returned
      // above, so this branch is the header form.
      callback_with_header_(request_header, typed_request, response);
    }
    // The reply carries the incoming request header so the client can match it to its request.
    send_response(*request_header, *response);
  }

  // Public so deferred callbacks can answer later; req_id must be the header handed to that
  // callback.
  void send_response(rmw_request_id_t & req_id, Response & response)
  {
    this->send_response_type_erased(req_id, &response);
  }

private:
  CallbackType callback_;
  CallbackWithHeaderType callback_with_header_;
  DeferredCallbackType deferred_callback_;
};

}  // namespace rclcpp

#endif  // RCLCPP__SERVICE_HPP_
