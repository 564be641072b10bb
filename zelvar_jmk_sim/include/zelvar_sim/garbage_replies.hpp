// Replies as a damaged line or a confused controller delivers them, for robot programs that fault tests drive from
// outside (by convention SIGUSR1 turns the garbage on, SIGUSR2 off): every operations and data-kit reply becomes
// bytes that never decode or a well-formed reply that names another procedure (request) id, the two in turn. The
// robot still acts on each request; only its reply is lost or wrong.
#pragma once

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "zelvar_sim/sim_robot.hpp"

namespace zelvar_sim {

// A payload that does not decode as an operations reply (id_bytes 4) or a data-kit reply (id_bytes 2): cut short
// inside the id, a sequence count beyond the bytes left, an encapsulation header of no known kind, or an invalid
// boolean. Where an id can be read it is all ones, so that even a lenient reader rejects it. Never empty: a sample
// without any payload stalls a reliable Fast DDS reader (every later sample waits behind it), which is a fault of
// the transport rather than of what a controller answers.
inline std::vector<uint8_t> UndecodableReply(std::mt19937& random, std::size_t id_bytes)
{
  const std::vector<uint8_t> header{0x00, 0x01, 0x00, 0x00};  // CDR little endian
  std::vector<uint8_t> bytes;
  auto noise = [&](std::size_t most) {
    const std::size_t n = random() % (most + 1);
    for (std::size_t i = 0; i < n; ++i) {
      bytes.push_back(static_cast<uint8_t>(random()));
    }
  };
  auto id_and_flag = [&](uint8_t flag) {
    bytes.insert(bytes.end(), id_bytes, 0xFF);
    bytes.push_back(flag);
    while (bytes.size() % 4 != 0) {
      bytes.push_back(0x00);
    }
  };
  switch (random() % 4) {
    case 0:
      bytes = header;
      bytes.insert(bytes.end(), id_bytes - 1, 0xFF);
      break;
    case 1:
      bytes = header;
      id_and_flag(0x01);
      bytes.insert(bytes.end(), {0xF0, 0xFF, 0xFF, 0xFF});
      noise(16);
      break;
    case 2:
      bytes = {0xFF, 0x7F, 0x00, 0x00};
      noise(64);
      break;
    default:
      bytes = header;
      id_and_flag(0x7F);
      noise(16);
      break;
  }
  return bytes;
}

// Switches a robot's replies between proper ones and garbage. Faults set for single procedures take precedence
// over those for every procedure: name such procedures so that their replies turn to garbage too. Going back to
// proper replies clears every reply fault of the robot; the caller sets its own again.
class GarbageReplies {
 public:
  explicit GarbageReplies(SimRobot& robot, std::vector<int> own_fault_procedures = {})
      : robot_(robot), procedures_(std::move(own_fault_procedures))
  {
  }

  bool on() const { return on_; }

  void Set(bool on)
  {
    on_ = on;
    if (on_) {
      Tick();
    } else {
      robot_.ClearFaults();
    }
  }

  // The next kind of garbage, undecodable bytes and wrong ids in turn, for the replies that follow (a program
  // calls this every few milliseconds).
  void Tick()
  {
    if (!on_) {
      return;
    }
    wrong_id_ = !wrong_id_;
    ReplyFault op(wrong_id_ ? ReplyMode::kWrongId : ReplyMode::kRaw);
    ReplyFault data = op;
    if (!wrong_id_) {
      op.raw = UndecodableReply(random_, 4);
      data.raw = UndecodableReply(random_, 2);
    }
    robot_.SetOpFault(kAny, op);
    for (int procedure : procedures_) {
      robot_.SetOpFault(procedure, op);
    }
    robot_.SetDataFault(kAny, data);
  }

 private:
  SimRobot& robot_;
  std::vector<int> procedures_;
  bool on_ = false;
  bool wrong_id_ = false;
  std::mt19937 random_{29};
};

}  // namespace zelvar_sim
