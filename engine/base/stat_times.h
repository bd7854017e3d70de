// The modification and change times of a stat in nanoseconds. Linux names the fields st_mtim and
// st_ctim; macOS names them st_mtimespec and st_ctimespec. Whichever the structure has is used.
#pragma once

#include <cstdint>
#include <ctime>

namespace vorlane {

inline int64_t Nanoseconds(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

template <typename Stat>
int64_t ModificationTimeNs(const Stat& st) {
  if constexpr (requires(const Stat& s) { s.st_mtim; }) {
    return Nanoseconds(st.st_mtim);
  } else {
    return Nanoseconds(st.st_mtimespec);
  }
}

template <typename Stat>
int64_t ChangeTimeNs(const Stat& st) {
  if constexpr (requires(const Stat& s) { s.st_ctim; }) {
    return Nanoseconds(st.st_ctim);
  } else {
    return Nanoseconds(st.st_ctimespec);
  }
}

}  // namespace vorlane
