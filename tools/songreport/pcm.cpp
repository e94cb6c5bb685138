#include "tools/songreport/pcm.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace {

constexpr size_t WAV_HEADER_BYTES = 44;
constexpr size_t DATA_SIZE_AT = 40;
constexpr size_t WINDOW_VALUES = size_t{1} << 17;  // 256 KB: about 1.5 s of sound
// A window starts this far before the value asked for, so that the spectrum windows
// stepping back over their overlap stay inside it.
constexpr size_t LOOK_BACK = WINDOW_VALUES / 8;

uint32_t u32At(const uint8_t* bytes) {
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
         uint32_t{bytes[3]} << 24;
}

}  // namespace

Pcm::Pcm(const std::vector<int16_t>& values)
    : size_(values.size()), data_(values.data()), count_(values.size()) {}

Pcm::Pcm(Pcm&& other) noexcept
    : size_(other.size_), fd_(other.fd_), data_(other.data_), start_(other.start_),
      count_(other.count_), window_(std::move(other.window_)) {
  if (fd_ >= 0) data_ = window_.data();
  other.fd_ = -1;
  other.count_ = 0;
}

Pcm::~Pcm() {
  if (fd_ >= 0) close(fd_);
}

std::optional<Pcm> Pcm::openWav(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  uint8_t header[WAV_HEADER_BYTES];
  off_t end = lseek(fd, 0, SEEK_END);
  if (pread(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
      std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "WAVE", 4) != 0 ||
      u32At(header + DATA_SIZE_AT) > static_cast<uint64_t>(end) - WAV_HEADER_BYTES) {
    close(fd);
    return std::nullopt;
  }
  Pcm pcm;
  pcm.fd_ = fd;
  pcm.size_ = u32At(header + DATA_SIZE_AT) / 2;
  pcm.window_.resize(WINDOW_VALUES);
  pcm.data_ = pcm.window_.data();
  return pcm;
}

int16_t Pcm::load(size_t at) const {
  if (fd_ < 0 || at >= size_) return 0;  // callers stay inside size(); never reached
  start_ = at > LOOK_BACK ? at - LOOK_BACK : 0;
  size_t values = size_ - start_ < WINDOW_VALUES ? size_ - start_ : WINDOW_VALUES;
  size_t done = 0;
  uint8_t* bytes = reinterpret_cast<uint8_t*>(window_.data());
  while (done < values * 2) {
    ssize_t got = pread(fd_, bytes + done, values * 2 - done,
                        static_cast<off_t>(WAV_HEADER_BYTES + start_ * 2 + done));
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  count_ = done / 2;
  // Little-endian on disk, as on every machine the tools run on.
  data_ = window_.data();
  return at - start_ < count_ ? data_[at - start_] : 0;
}
