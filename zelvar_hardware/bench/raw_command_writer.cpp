/*
 * Publishes a fixed seven-joint command sample straight through Fast DDS and times each write.
 * Impl builds the whole chain once in its constructor, from the node's participant through type,
 * topic and publisher to the writer, then pauses for matching. write_us() only bumps the sequence
 * number, so each timed call is one write of the same payload.
 */
#include "raw_command_writer.hpp"

#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/topic/Topic.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>

#include <chrono>
#include <thread>
#include <vector>

#include "jmk_msgs/msg/MotionCommandsPubSubTypes.h"
#include "middleware2/qos_profiles.hpp"
#include "middleware2/realtime_udp_node.hpp"

namespace zelvar_hardware_bench
{

namespace dds = eprosima::fastdds::dds;

struct RawCommandWriter::Impl
{
  explicit Impl(const std::string & serial)
  : node("bench_raw_commands", 10, {"127.0.0.1"}), type(new jmk_msgs::msg::MotionCommandsPubSubType())
  {
    // The topic name takes the serial with every '-' turned into '_', e.g. "A-1" gives
    // ".../motion_commands/A_1".
    std::string suffix = serial;
    for (auto & c : suffix) {
      c = c == '-' ? '_' : c;
    }
    // The type must be registered on the participant before create_topic names it.
    type.register_type(node.participant);
    topic = node.participant->create_topic(
      "rt/zelvar_jmk/motion_commands/" + suffix, type.get_type_name(), dds::TOPIC_QOS_DEFAULT);
    publisher = node.participant->create_publisher(dds::PUBLISHER_QOS_DEFAULT);
    dds::DataWriterQos qos = publisher->get_default_datawriter_qos();
    zelvar::middleware2::ApplyRealtimeSocketProfile(qos, true);
    writer = publisher->create_datawriter(topic, qos);
    // Filled once here; write_us() changes only sequence_num.
    sample.joint_commands().position() = std::vector<float>(7, 0.1f);
    sample.joint_commands().velocity() = std::vector<float>(7, 0.0f);
    sample.joint_commands().max_vel() = std::vector<float>(7, 0.5f);
    sample.joint_commands().max_acc() = std::vector<float>(7, 1.0f);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // matched with the robot
  }
  ~Impl()
  {
    // Entities go child before parent; node is destroyed after this body, so its participant
    // outlives them.
    publisher->delete_datawriter(writer);
    node.participant->delete_publisher(publisher);
    node.participant->delete_topic(topic);
  }
  zelvar::middleware2::RealtimeUdpNode node;
  dds::TypeSupport type;
  dds::Topic * topic = nullptr;
  dds::Publisher * publisher = nullptr;
  dds::DataWriter * writer = nullptr;
  jmk_msgs::msg::MotionCommands sample;
};

RawCommandWriter::RawCommandWriter(const std::string & serial)
: impl_(std::make_unique<Impl>(serial)) {}

RawCommandWriter::~RawCommandWriter() = default;

double RawCommandWriter::write_us()
{
  impl_->sample.sequence_num(impl_->sample.sequence_num() + 1);
  // The clock brackets only the write call, not the sequence update.
  const auto t0 = std::chrono::steady_clock::now();
  impl_->writer->write(&impl_->sample);
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace zelvar_hardware_bench
