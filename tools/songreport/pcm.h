// 16-bit interleaved stereo samples, held in memory or read from a WAV file a window at
// a time. The analyses walk a render forwards (a spectrum window at most a little back),
// so a render of any length costs one window of memory.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class Pcm {
 public:
  // The values stay the caller's and must outlive the Pcm.
  Pcm(const std::vector<int16_t>& values);  // NOLINT: a vector is a Pcm
  // The samples of a WAV file brrender wrote; empty when it is no such file. The file may
  // be removed once opened: the Pcm holds it open.
  static std::optional<Pcm> openWav(const std::string& path);
  Pcm(Pcm&& other) noexcept;
  Pcm& operator=(Pcm&& other) = delete;
  Pcm(const Pcm&) = delete;
  ~Pcm();

  size_t size() const { return size_; }
  int16_t operator[](size_t at) const {
    return at - start_ < count_ ? data_[at - start_] : load(at);
  }

 private:
  Pcm() = default;
  int16_t load(size_t at) const;  // refills the window around `at` from the file

  size_t size_ = 0;
  int fd_ = -1;
  mutable const int16_t* data_ = nullptr;
  mutable size_t start_ = 0;
  mutable size_t count_ = 0;
  mutable std::vector<int16_t> window_;
};
