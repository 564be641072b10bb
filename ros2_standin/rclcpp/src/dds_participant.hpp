// The Fast DDS participant of one context, with its publisher, subscriber, registered types and shared topics.
#ifndef RCLCPP_SRC__DDS_PARTICIPANT_HPP_
#define RCLCPP_SRC__DDS_PARTICIPANT_HPP_

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/topic/Topic.hpp>

#include "rclcpp/detail/dds_endpoint.hpp"
#include "rclcpp/detail/wake_signal.hpp"

namespace rclcpp
{
namespace detail
{

class DdsParticipant
{
public:
  DdsParticipant(size_t domain_id, std::shared_ptr<WakeSignal> wake_signal);
  ~DdsParticipant();

  // Makes the Fast DDS singletons exist (they must be made before, and so destroyed after, any static owner of
  // a participant).
  static void initialize_middleware();

  DdsParticipant(const DdsParticipant &) = delete;
  DdsParticipant & operator=(const DdsParticipant &) = delete;

  eprosima::fastdds::dds::Publisher * publisher() {return publisher_;}
  eprosima::fastdds::dds::Subscriber * subscriber() {return subscriber_;}
  WakeSignal & wake_signal() {return *wake_signal_;}
  PublicationMode publication_mode() const {return publication_mode_;}

  // The topic of that name, created (and its type registered) on first use; shared by the endpoints that use it.
  // Throws rclcpp::exceptions::RCLError when the name is in use with another type.
  eprosima::fastdds::dds::Topic * acquire_topic(const std::string & name, const MessageMembers * members);
  void release_topic(eprosima::fastdds::dds::Topic * topic);

private:
  std::shared_ptr<WakeSignal> wake_signal_;
  PublicationMode publication_mode_ = PublicationMode::Asynchronous;
  eprosima::fastdds::dds::DomainParticipant * participant_ = nullptr;
  eprosima::fastdds::dds::Publisher * publisher_ = nullptr;
  eprosima::fastdds::dds::Subscriber * subscriber_ = nullptr;
  std::mutex mutex_;
  std::map<std::string, std::pair<eprosima::fastdds::dds::Topic *, int>> topics_;
};

}  // namespace detail
}  // namespace rclcpp

#endif  // RCLCPP_SRC__DDS_PARTICIPANT_HPP_
