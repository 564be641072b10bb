// The MoveL request, acknowledgement and result files, reached through one directory handle.
//
// The directory is opened once without following a link and must be writable only by the plug-in's user, root and
// the configured group, or be a sticky directory such as /tmp (where nobody can replace another user's file). The
// request file is opened without following links and read only when it is a regular file owned by an allowed user;
// a request counts only once two successive reads found it whole and unchanged. Lines are written to a new file
// with a unique name in the same directory, then renamed onto their place.
//
// A request file normally stays in place long after it was handled, and the plug-in looks at it every cycle. Once
// full reads have found the same content and the same status (inode, size, owner, mode, modification and change
// times) for longer than the settle time, later looks compare the status alone: one fstatat in place of the open,
// the reads and the checks. Any change to the file sets its change time to the current time, which by then differs
// from the settled one even on file systems with coarse time stamps, so a changed file is read in full again.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelvar_hardware/hardware_config.hpp"

namespace zelvar_hardware
{

// Opens the MoveL directory without following a link and checks who may write it (see above); on success dir_fd
// holds its descriptor and allowed_uids the users that may own a request file. The error text otherwise.
std::optional<std::string> open_movel_directory(
  const MoveLConfig & config, std::vector<uid_t> & allowed_uids, int & dir_fd);

class MoveLFiles
{
public:
  static constexpr std::chrono::nanoseconds kDefaultSettleTime = std::chrono::milliseconds(2500);

  explicit MoveLFiles(std::chrono::nanoseconds settle_time = kDefaultSettleTime);
  ~MoveLFiles();
  MoveLFiles(const MoveLFiles &) = delete;
  MoveLFiles & operator=(const MoveLFiles &) = delete;

  // Opens and checks the directory; the error text when it cannot be used (the files are then closed).
  std::optional<std::string> open(const MoveLConfig & config);
  void close();
  bool is_open() const {return dir_fd_ >= 0;}
  // The descriptor of the directory the files are reached through (-1 when closed).
  int directory_fd() const {return dir_fd_;}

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
  // Counts the new contents read: while it stays the same, a kStable read holds the same content.
  unsigned long generation() const {return generation_;}
  // Whether the request is settled, so that read_request() compares the file's status alone.
  bool settled() const {return settled_;}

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
    mode_t mode = 0;
    uid_t uid = 0;
    long mtime_sec = 0;
    long mtime_nsec = 0;
    long ctime_sec = 0;
    long ctime_nsec = 0;
    static Identity of(const struct stat & st);
    bool operator==(const Identity & o) const
    {
      return dev == o.dev && ino == o.ino && size == o.size && mode == o.mode && uid == o.uid &&
             mtime_sec == o.mtime_sec && mtime_nsec == o.mtime_nsec && ctime_sec == o.ctime_sec &&
             ctime_nsec == o.ctime_nsec;
    }
  };

  bool allowed_owner(uid_t uid) const;
  ReadStatus refuse(const char * why);
  ReadStatus read_whole();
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
  std::chrono::nanoseconds settle_time_;
  int64_t stable_since_ns_ = 0;  // steady clock: first full read of the previous content and status
  bool settled_ = false;
  unsigned long generation_ = 0;
  std::string problem_;
  unsigned long temp_counter_ = 0;
};

}  // namespace zelvar_hardware
