// A file system of its own for tests of a full disk: a small tmpfs mounted
// on a temporary folder, which Fill takes to its last byte, so writes there
// fail as they do on a user's full disk (ENOSPC), not through a stand-in;
// or which MakeReadOnly turns read-only (EROFS).
// Mounting needs the right to mount (root, as the CI runs); without it
// Mounted() is false and the test says so and skips. Test thread only.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace test_support {

class FullFileSystem {
 public:
  explicit FullFileSystem(size_t kib = 512);
  ~FullFileSystem();  // unmounts, whatever is still open there
  FullFileSystem(const FullFileSystem&) = delete;
  FullFileSystem& operator=(const FullFileSystem&) = delete;

  bool Mounted() const { return mounted_; }
  // Why it could not be mounted ("" when it is).
  const std::string& Problem() const { return problem_; }
  const std::filesystem::path& path() const { return root_.path(); }

  // Takes every free byte with one file; true once a write met ENOSPC.
  bool Fill();
  // Gives the bytes back.
  void Free();
  // Mounts it again read-only, as a data folder on a read-only medium; true
  // when it is.
  bool MakeReadOnly();

 private:
  TempDir root_;
  bool mounted_ = false;
  std::string problem_;
};

}  // namespace test_support
