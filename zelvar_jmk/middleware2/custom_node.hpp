// Participant whose transports the caller chooses: either a list of transport descriptors on top of the SDK's usual
// discovery settings, or a participant profile from a Fast DDS XML file.
#pragma once

#include <fastdds/rtps/transport/TransportDescriptorInterface.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace eprosima::fastdds::dds {
class DomainParticipant;
}

namespace zelvar::middleware2 {

class CustomNode
{
public:
  using TransportList = std::vector<std::shared_ptr<eprosima::fastdds::rtps::TransportDescriptorInterface>>;

  // Exactly the given transports, in order, with the discovery settings of the SDK's own nodes (built-in transports
  // off). Throws std::runtime_error "Failed to create DDS participant", also for an empty entry in the list.
  CustomNode(const std::string& name, const TransportList& transports, std::uint32_t domain_id);

  // Every setting from the participant profile `profile_name` of the XML file (the file's profiles stay loaded in
  // the process). A profile that names no participant keeps `name`. Throws std::runtime_error
  // "CustomNode Could not load XML profile file" + path, "Create dds participant failed!" for a profile that is
  // missing or unusable, "Failed to create DDS participant".
  CustomNode(const std::string& name, const std::string& xml_profile_file, const std::string& profile_name,
             std::uint32_t domain_id);
  virtual ~CustomNode();

  CustomNode(const CustomNode&) = delete;
  CustomNode& operator=(const CustomNode&) = delete;

  // Set once by the constructor; every endpoint created on it must be deleted before the node.
  eprosima::fastdds::dds::DomainParticipant* participant = nullptr;
};

}  // namespace zelvar::middleware2
