// Data handed from a non-real-time thread (e.g. a subscription callback) to a real-time loop: the writer fills a
// slot of its own; the loop swaps new data in when the lock is free and never blocks.
#ifndef REALTIME_TOOLS__REALTIME_BUFFER_HPP_
#define REALTIME_TOOLS__REALTIME_BUFFER_HPP_

#include <mutex>

namespace realtime_tools
{

template<class T>
class RealtimeBuffer
{
public:
  RealtimeBuffer()
  : new_data_available_(false)
  {
    non_realtime_data_ = new T();
    realtime_data_ = new T();
  }

  explicit RealtimeBuffer(const T & data)
  : new_data_available_(false)
  {
    non_realtime_data_ = new T(data);
    realtime_data_ = new T(data);
  }

  RealtimeBuffer(const RealtimeBuffer & source)
  : new_data_available_(false)
  {
    non_realtime_data_ = new T();
    realtime_data_ = new T();
    operator=(source);
  }

  ~RealtimeBuffer()
  {
    delete non_realtime_data_;
    delete realtime_data_;
  }

  RealtimeBuffer & operator=(const RealtimeBuffer & source)
  {
    if (this == &source) {
      return *this;
    }
    T * source_data = source.readFromNonRT();
    writeFromNonRT(*source_data);
    return *this;
  }

  // The real-time side: takes the newest written data if the writer is not busy; never blocks.
  T * readFromRT()
  {
    if (mutex_.try_lock()) {
      if (new_data_available_) {
        T * tmp = realtime_data_;
        realtime_data_ = non_realtime_data_;
        non_realtime_data_ = tmp;
        new_data_available_ = false;
      }
      mutex_.unlock();
    }
    return realtime_data_;
  }

  T * readFromNonRT() const
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (new_data_available_) {
      return non_realtime_data_;
    }
    return realtime_data_;
  }

  void writeFromNonRT(const T & data)
  {
    std::lock_guard<std::mutex> guard(mutex_);
    *non_realtime_data_ = data;
    new_data_available_ = true;
  }

  // Sets both slots (before the loop runs).
  void initRT(const T & data)
  {
    *non_realtime_data_ = data;
    *realtime_data_ = data;
  }

  void reset()
  {
    std::lock_guard<std::mutex> guard(mutex_);
    *non_realtime_data_ = T();
    *realtime_data_ = T();
    new_data_available_ = false;
  }

private:
  T * realtime_data_;
  T * non_realtime_data_;
  bool new_data_available_;
  mutable std::mutex mutex_;
};

}  // namespace realtime_tools

#endif  // REALTIME_TOOLS__REALTIME_BUFFER_HPP_
