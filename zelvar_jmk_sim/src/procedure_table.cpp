// The table of procedures (operations) and data-kit requests that the simulated robot serves: the built-in
// handlers (builtin_table.cpp) until a test replaces, removes or resets them.
#include <utility>

#include "builtin_table.hpp"
#include "sim_robot_impl.hpp"

namespace zelvar_sim {

void SimRobot::Impl::SetOpHandler(uint16_t id, OpHandler handler)
{
  std::lock_guard<std::mutex> lock(table_mutex_);
  op_handlers_[id] = std::move(handler);
}
void SimRobot::Impl::RemoveOpHandler(uint16_t id)
{
  std::lock_guard<std::mutex> lock(table_mutex_);
  op_handlers_.erase(id);
}
void SimRobot::Impl::SetDataHandler(uint16_t id, DataHandler handler)
{
  std::lock_guard<std::mutex> lock(table_mutex_);
  data_handlers_[id] = std::move(handler);
}
void SimRobot::Impl::RemoveDataHandler(uint16_t id)
{
  std::lock_guard<std::mutex> lock(table_mutex_);
  data_handlers_.erase(id);
}
void SimRobot::Impl::ResetHandlers()
{
  {
    std::lock_guard<std::mutex> lock(table_mutex_);
    op_handlers_.clear();
    data_handlers_.clear();
  }
  InstallDefaultHandlers();
}

void SimRobot::Impl::InstallDefaultHandlers()
{
  std::lock_guard<std::mutex> lock(table_mutex_);
  for (auto& [id, handler] : detail::BuiltInOpHandlers()) {
    op_handlers_[id] = std::move(handler);
  }
  for (auto& [id, handler] : detail::BuiltInDataHandlers()) {
    data_handlers_[id] = std::move(handler);
  }
}

}  // namespace zelvar_sim
