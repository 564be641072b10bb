/*
 * Both constructors end in CreateParticipant with a QoS built here, one from MakeParticipantQos
 * plus the caller's transport descriptors, the other from a profile of a loaded XML file; the
 * destructor returns the participant through DeleteParticipant.
 */
#include "middleware2/custom_node.hpp"

#include <fastdds/dds/domain/DomainParticipantFactory.hpp>

#include <stdexcept>

#include "middleware2/participant_qos.hpp"

namespace zelvar::middleware2 {

namespace dds = eprosima::fastdds::dds;
using ReturnCode = eprosima::fastrtps::types::ReturnCode_t;

CustomNode::CustomNode(const std::string& name, const TransportList& transports, std::uint32_t domain_id)
{
  // Transports are appended in list order, so the participant uses them in the order given.
  auto qos = MakeParticipantQos(name);
  for (const auto& transport : transports) {
    // The library dereferences every entry while it builds the participant.
    if (!transport) {
      throw std::runtime_error("Failed to create DDS participant");
    }
    qos.transport().user_transports.push_back(transport);
  }
  participant = CreateParticipant(domain_id, qos);
}

CustomNode::CustomNode(const std::string& name, const std::string& xml_profile_file, const std::string& profile_name,
                       std::uint32_t domain_id)
{
  // The factory is one per process, so a loaded file's profiles stay available to every later
  // participant.
  auto* factory = dds::DomainParticipantFactory::get_instance();
  if (factory->load_XML_profiles_file(xml_profile_file) != ReturnCode::RETCODE_OK) {
    throw std::runtime_error("CustomNode Could not load XML profile file" + xml_profile_file);
  }
  dds::DomainParticipantQos qos;
  // Cut to the length limit, the same way as the fallback name below.
  qos.name(name.substr(0, kMaxParticipantNameLength));
  if (factory->get_participant_qos_from_profile(profile_name, qos) != ReturnCode::RETCODE_OK) {
    throw std::runtime_error("Create dds participant failed!");
  }
  // A profile without a participant name of its own leaves the library's default name: use the caller's.
  if (std::string(qos.name().c_str()) == std::string(dds::DomainParticipantQos().name().c_str())) {
    qos.name(name.substr(0, kMaxParticipantNameLength));
  }
  // Reached only when the file and the profile both loaded.
  participant = CreateParticipant(domain_id, qos);
}

CustomNode::~CustomNode() { DeleteParticipant(participant); }

}  // namespace zelvar::middleware2
