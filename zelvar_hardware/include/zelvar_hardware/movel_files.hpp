// The MoveL request, acknowledgement and result files, reached through one directory handle.
//
// The directory is opened once without following a link and must be writable only by the plug-in's user, root and
// the configured group, or be a sticky directory such as /tmp (where nobody can replace another user's file). The
// request file is opened without following links and read only when it is a regular file owned by an allowed user;
// a request counts only once two successive reads found it whole and unchanged. Lines are written to a new file
// with a unique name in the same directory, then renamed onto their place.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelvar_hardware/hardware_config.hpp"

namespace zelvar_hardware
{

class MoveLFiles
{
public:
  MoveLFiles() = default;
  ~MoveLFiles();
  MoveLFiles(const MoveLFiles &) = delete;
  MoveLFiles & operator=(const MoveLFiles &) = delete;

  // Opens and checks the directory; the error text when it cannot be used (the files are then closed).
  std::optional<std::string> open(const MoveLConfig & config);
  void close();
  bool is_open() const {return dir_fd_ >= 0;}

  enum class ReadStatus
  {
    kNone,     // no request file
    kRefused,  // the file is not safe to read (problem() says why)
    kChanged,  // read, but not yet found unchanged on two reads
    kStable,   // the same whole content as at the previous read
  };
  // Reads the request file; content() holds what was read.
  ReadStatus read_request();
  std::string_view content() const {return {buffer_.data(), length_};}
  const std::string & problem() const {return problem_;}

  // Writes one line to the acknowledgement or the result file; the error text when it could not be written.
  std::optional<std::string> write_ack(const std::string & line) {return write_line(ack_name_, line);}
  std::optional<std::string> write_result(const std::string & line) {return write_line(done_name_, line);}

  static constexpr std::size_t kMaxRequestSize = 4096;

private:
  struct Identity
  {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    long mtime_sec = 0;
    long mtime_nsec = 0;
    bool operator==(const Identity & o) const
    {
      return dev == o.dev && ino == o.ino && size == o.size && mtime_sec == o.mtime_sec && mtime_nsec == o.mtime_nsec;
    }
  };

  bool allowed_owner(uid_t uid) const;
  ReadStatus refuse(const char * why);
  std::optional<std::string> write_line(const std::string & name, const std::string & line);

  int dir_fd_ = -1;
  std::string directory_;
  std::string request_name_;
  std::string ack_name_;
  std::string done_name_;
  std::vector<uid_t> allowed_uids_;
  std::array<char, kMaxRequestSize> buffer_{};
  std::array<char, kMaxRequestSize> previous_{};
  std::size_t length_ = 0;
  std::size_t previous_length_ = 0;
  Identity previous_identity_;
  bool have_previous_ = false;
  std::string problem_;
  unsigned long temp_counter_ = 0;
};

}  // namespace zelvar_hardware
