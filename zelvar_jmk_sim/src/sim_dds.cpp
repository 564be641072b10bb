/*
 * Builds the Fast DDS pieces the simulated robot runs on. ParticipantQos gives a participant
 * simple discovery and a single user UDPv4 transport, limited to the whitelist after
 * ResolveWhitelist turns interface names into IPv4 addresses. When a dropper is given, it uses the
 * test UDP transport instead. Node creates a participant with one publisher and one subscriber,
 * registers a type for every topic it makes, and records its readers so DeleteReaders and Destroy
 * can remove them before the participant. The two library-setting functions switch Fast DDS
 * intraprocess delivery off and report whether it is still on.
 */
#include "sim_dds.hpp"

#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/rtps/transport/UDPv4TransportDescriptor.h>
#include <fastdds/rtps/transport/test_UDPv4TransportDescriptor.h>
#include <fastrtps/attributes/LibrarySettingsAttributes.h>
#include <fastrtps/xmlparser/XMLProfileManager.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include "zelvar_sim/sim_robot.hpp"

namespace zelvar_sim {

void DisableIntraProcessDelivery()
{
  eprosima::fastrtps::LibrarySettingsAttributes settings;
  settings.intraprocess_delivery = eprosima::fastrtps::INTRAPROCESS_OFF;
  // Replaces the library settings with a default-constructed set whose only change is intraprocess
  // delivery turned off.
  eprosima::fastrtps::xmlparser::XMLProfileManager::library_settings(settings);
}

bool IntraProcessDeliveryEnabled()
{
  return eprosima::fastrtps::xmlparser::XMLProfileManager::library_settings().intraprocess_delivery !=
         eprosima::fastrtps::INTRAPROCESS_OFF;
}

namespace detail {

using eprosima::fastdds::dds::DomainParticipantFactory;

std::vector<std::string> ResolveWhitelist(const std::vector<std::string>& entries)
{
  std::vector<std::string> resolved;
  for (const std::string& entry : entries) {
    in_addr address{};
    // A literal IPv4 address is kept as written.
    if (inet_pton(AF_INET, entry.c_str(), &address) == 1) {
      resolved.push_back(entry);
      continue;
    }
    bool found = false;
    ifaddrs* list = nullptr;
    // The interface list is fetched again for each name entry. Every IPv4 address of a matching
    // interface is added, so an interface with two addresses yields two entries; other address
    // families are skipped.
    if (getifaddrs(&list) == 0) {
      for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        if (it->ifa_addr != nullptr && it->ifa_addr->sa_family == AF_INET && entry == it->ifa_name) {
          char text[INET_ADDRSTRLEN] = {};
          inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(it->ifa_addr)->sin_addr, text, sizeof(text));
          resolved.push_back(text);
          found = true;
        }
      }
      freeifaddrs(list);
    }
    // If getifaddrs fails or no interface matches, the name is kept as given.
    if (!found) {
      resolved.push_back(entry);
    }
  }
  return resolved;
}

dds::DomainParticipantQos ParticipantQos(const std::string& name, const std::vector<std::string>& whitelist,
                                         bool non_blocking_send, const std::shared_ptr<DataDropper>& dropper)
{
  dds::DomainParticipantQos qos = dds::PARTICIPANT_QOS_DEFAULT;
  qos.name(name);
  auto& discovery = qos.wire_protocol().builtin.discovery_config;
  discovery.discoveryProtocol = eprosima::fastrtps::rtps::DiscoveryProtocol_t::SIMPLE;
  discovery.use_SIMPLE_EndpointDiscoveryProtocol = true;
  discovery.m_simpleEDP.use_PublicationWriterANDSubscriptionReader = true;
  discovery.m_simpleEDP.use_PublicationReaderANDSubscriptionWriter = true;
  discovery.initial_announcements.count = 100;
  // With built-in transports off, the participant uses only the descriptor pushed below.
  qos.transport().use_builtin_transports = false;
  if (dropper) {
    // Blocking sends only: the lossy transport is for the default participant.
    auto udp = std::make_shared<eprosima::fastdds::rtps::test_UDPv4TransportDescriptor>();
    udp->interfaceWhiteList = ResolveWhitelist(whitelist);
    // Runs for each outgoing data message, and the dropper decides which ones are lost. The filter
    // holds its own shared_ptr to the dropper, so the dropper lives as long as the transport.
    udp->drop_data_messages_filter_ = [dropper](eprosima::fastrtps::rtps::CDRMessage_t& msg) {
      return dropper->ShouldDrop(msg);
    };
    qos.transport().user_transports.push_back(udp);
    // non_blocking_send is ignored on this path.
    return qos;
  }
  auto udp = std::make_shared<eprosima::fastdds::rtps::UDPv4TransportDescriptor>();
  udp->interfaceWhiteList = ResolveWhitelist(whitelist);
  udp->non_blocking_send = non_blocking_send;
  qos.transport().user_transports.push_back(udp);
  return qos;
}

Node::Node(const std::string& name, unsigned domain, const std::vector<std::string>& whitelist, bool non_blocking,
           const std::shared_ptr<DataDropper>& dropper)
{
  auto* factory = DomainParticipantFactory::get_instance();
  // The whitelist is resolved here, inside ParticipantQos, at the moment the participant is
  // created.
  participant_ = factory->create_participant(domain, ParticipantQos(name, whitelist, non_blocking, dropper));
  if (participant_ == nullptr) {
    throw std::runtime_error("Failed to create DDS participant");
  }
  publisher_ = participant_->create_publisher(dds::PUBLISHER_QOS_DEFAULT);
  subscriber_ = participant_->create_subscriber(dds::SUBSCRIBER_QOS_DEFAULT);
  if (publisher_ == nullptr || subscriber_ == nullptr) {
    // A constructor that throws gets no destructor call, so the participant created above is
    // deleted here.
    Destroy();
    throw std::runtime_error("Failed to create DDS publisher or subscriber");
  }
}

void Node::DeleteReaders()
{
  for (DataReader* reader : readers_) {
    // The listener is detached before the reader is deleted, so it is no longer called for that
    // reader.
    reader->set_listener(nullptr);
    subscriber_->delete_datareader(reader);
  }
  readers_.clear();
}

dds::Topic* Node::Topic(const std::string& name, dds::TypeSupport type)
{
  // Registration runs for every topic, including a type that is already registered; any result
  // other than OK throws.
  if (type.register_type(participant_) != ReturnCode_t::RETCODE_OK) {
    throw std::runtime_error("Failed to register DDS type " + type.get_type_name());
  }
  dds::Topic* topic = participant_->create_topic(name, type.get_type_name(), dds::TOPIC_QOS_DEFAULT);
  if (topic == nullptr) {
    throw std::runtime_error("Failed to create DDS topic " + name);
  }
  return topic;
}

void Node::Destroy()
{
  // Makes a second call, or a call after the participant failed to be created, a no-op.
  if (participant_ == nullptr) {
    return;
  }
  if (subscriber_ != nullptr) {
    DeleteReaders();
  }
  // Removes the publisher, subscriber, writers and topics this participant still holds before
  // deleting the participant itself.
  participant_->delete_contained_entities();
  DomainParticipantFactory::get_instance()->delete_participant(participant_);
  // Cleared so that the destructor's later call returns at once.
  participant_ = nullptr;
}

}  // namespace detail
}  // namespace zelvar_sim
