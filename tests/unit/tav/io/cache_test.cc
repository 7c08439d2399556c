#include "tav/io/cache.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <string>
#include <vector>

#include "tests/unit/tav/file_test_support.h"
#include "tav/io/tavio.h"

namespace {

// Distinct contents for input number n.
std::string contents_of(int n) {
  std::string text(64, '\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(n * 64 + i);
  return text;
}

// A member of `archive` whose data are `size` bytes from `base`; null when
// it cannot be made.
tav_file* member_at(tav_file* archive, uint64_t base, uint64_t size) {
  tav_file* member = _tav_new_member_object(archive);
  if (member == nullptr) return nullptr;
  member->base_offset = base;
  auto* header = static_cast<member_info_rec*>(std::calloc(1, sizeof(member_info_rec)));
  header->data_size = size;
  member->member_info = header;
  return member;
}

// The linker's mode of the cache, for one test.
struct images_on {
  images_on() { tav_cache_images = true; }
  ~images_on() { tav_cache_images = false; }
};

class Cache : public ::testing::Test {
 protected:
  void TearDown() override {
    for (tav_file* file : files) EXPECT_TRUE(tav_file_close(file));
  }

  tav_file* open_input(int n) {
    std::string path = dir.write("in" + std::to_string(n), contents_of(n));
    tav_file* file = tav_open_for_reading(path.c_str(), "binary");
    if (file != nullptr) files.push_back(file);
    return file;
  }

  size_t open_streams() const {
    size_t open = 0;
    for (tav_file* file : files) open += file->stream != nullptr;
    return open;
  }

  int read_byte(tav_file* file) {
    unsigned char byte;
    return tav_file_read(&byte, 1, file) == 1 ? byte : -1;
  }

  scratch_dir dir;
  std::vector<tav_file*> files;
};

TEST_F(Cache, ManyInputsReadInTurnThroughTenStreams) {
  constexpr int inputs = 13;
  for (int n = 0; n < inputs; ++n) ASSERT_NE(open_input(n), nullptr);
  EXPECT_EQ(open_streams(), cache_max_open);
  for (size_t i = 0; i < 64; ++i) {
    for (int n = 0; n < inputs; ++n) {
      ASSERT_EQ(read_byte(files[n]), static_cast<unsigned char>(contents_of(n)[i]))
          << "input " << n << " byte " << i;
      ASSERT_LE(open_streams(), cache_max_open);
    }
  }
  std::vector<tav_file*> evicted;
  for (tav_file* file : files)
    if (file->stream == nullptr) evicted.push_back(file);
  EXPECT_EQ(evicted.size(), inputs - cache_max_open);
}

TEST_F(Cache, TheLeastRecentlyUsedGoesAndComesBackWhereItWas) {
  tav_file* first = open_input(0);
  ASSERT_NE(first, nullptr);
  char head[5];
  ASSERT_EQ(tav_file_read(head, 5, first), 5);
  for (int n = 1; n <= 10; ++n) ASSERT_NE(open_input(n), nullptr);
  EXPECT_EQ(first->stream, nullptr);
  EXPECT_NE(files[1]->stream, nullptr);

  EXPECT_EQ(tav_file_tell(first), 5);
  EXPECT_EQ(first->stream, nullptr);  // telling does not reopen
  EXPECT_EQ(read_byte(first), static_cast<unsigned char>(contents_of(0)[5]));
  EXPECT_NE(first->stream, nullptr);
  EXPECT_EQ(files[1]->stream, nullptr);  // now the least recently used
  EXPECT_EQ(tav_file_tell(first), 6);
}

// The linker's mode: each input is read whole once and holds no stream, so
// thousands of inputs read in turn never reopen one.
TEST_F(Cache, ImagedInputsReadInTurnWithoutStreams) {
  images_on mode;
  constexpr int inputs = 13;
  for (int n = 0; n < inputs; ++n) ASSERT_NE(open_input(n), nullptr);
  for (size_t i = 0; i < 64; i += 7) {
    for (int n = 0; n < inputs; ++n) {
      ASSERT_EQ(tav_file_seek(files[n], static_cast<int64_t>(i), 0), 0);
      ASSERT_EQ(read_byte(files[n]), static_cast<unsigned char>(contents_of(n)[i]))
          << "input " << n << " byte " << i;
    }
  }
  EXPECT_EQ(open_streams(), 0u);

  tav_file* last = files.back();
  ASSERT_EQ(tav_file_seek(last, -4, 2), 0);
  EXPECT_EQ(tav_file_tell(last), 60);
  char tail[8];
  EXPECT_EQ(tav_file_read(tail, sizeof tail, last), 4);
  EXPECT_EQ(tav_last_error(), tav_err_truncated);
  EXPECT_EQ(std::string(tail, 4), contents_of(inputs - 1).substr(60));
  EXPECT_NE(tav_file_seek(last, -1, 0), 0);
  host_file_status status;
  ASSERT_EQ(tav_stat(last, &status), 0);
  EXPECT_EQ(status.size, 64u);
  EXPECT_EQ(open_streams(), 0u);
}

// An input is read whole as it is opened and keeps no descriptor; its bytes
// can be read in place. A large one is mapped: its bytes stay where they
// are as long as the file, also once its pages are given back.
TEST_F(Cache, AnInputIsReadWholeAsItIsOpened) {
  images_on mode;
  tav_file* small = open_input(1);
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(small->stream, nullptr);
  ASSERT_NE(small->image, nullptr);
  ASSERT_EQ(std::remove(small->path), 0);
  EXPECT_EQ(read_byte(small), static_cast<unsigned char>(contents_of(1)[0]));
  const uint8_t* view = tav_file_view(small, 60, 4);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(view), 4), contents_of(1).substr(60));
  EXPECT_EQ(tav_file_view(small, 61, 4), nullptr);
  EXPECT_FALSE(tav_file_view_lasts(small));

  tav_file* member = member_at(small, 8, 10);
  ASSERT_NE(member, nullptr);
  view = tav_file_view(member, 2, 8);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(view), 8), contents_of(1).substr(10, 8));
  EXPECT_EQ(tav_file_view(member, 2, 9), nullptr);
  EXPECT_TRUE(tav_file_close(member));

  std::string large(512 * 1024, 'x');
  large.replace(300000, 5, "where");
  std::string path = dir.write("large", large);
  tav_file* mapped = tav_open_for_reading(path.c_str(), "binary");
  ASSERT_NE(mapped, nullptr);
  files.push_back(mapped);
  EXPECT_TRUE(tav_file_view_lasts(mapped));
  view = tav_file_view(mapped, 300000, 5);
  ASSERT_NE(view, nullptr);
  tav_cache_drop_image(mapped);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(view), 5), "where");
  EXPECT_EQ(tav_file_view(mapped, 300000, 5), view);
}

// A pipe cannot be read whole ahead: it is kept as a stream.
TEST_F(Cache, APipeInputStaysAStream) {
  images_on mode;
  std::string path = dir / "pipe";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  int writer = open(path.c_str(), O_RDWR);  // so that opening it to read does not wait
  ASSERT_GE(writer, 0);
  ASSERT_EQ(write(writer, "piped", 5), 5);
  tav_file* file = tav_open_for_reading(path.c_str(), "binary");
  ASSERT_NE(file, nullptr);
  EXPECT_NE(file->stream, nullptr);
  EXPECT_EQ(file->image, nullptr);
  EXPECT_EQ(tav_file_view(file, 0, 1), nullptr);
  char got[5];
  EXPECT_EQ(tav_file_read(got, 5, file), 5);
  EXPECT_EQ(std::string(got, 5), "piped");
  EXPECT_TRUE(tav_file_close(file));
  close(writer);
}

// An output built in memory: its writes land as written, in any order,
// over each other, across chunks and through evictions of its stream, and
// reach the file only when flushed; what is written after a flush lands
// in place too.
TEST_F(Cache, AnOutputBuiltInMemoryReachesItsFileWhenFlushed) {
  images_on mode;
  std::string path = dir / "out";
  tav_file* out = open_test_output(path);
  ASSERT_NE(out, nullptr);
  std::string expected(3 << 20, '.');  // three chunks
  auto put = [&](uint64_t at, const std::string& text) {
    ASSERT_EQ(tav_file_seek(out, static_cast<int64_t>(at), 0), 0);
    ASSERT_TRUE(write_text(out, text));
    expected.replace(at, text.size(), text);
  };
  put(0, expected);
  for (int round = 0; round < 40; ++round)
    for (int place = 0; place < 12; ++place)
      put(place * 200000 + round * 5, std::string(5, static_cast<char>('a' + place)));
  put(200003, "overwritten");         // across two earlier pieces
  put((1 << 20) - 4, "across a chunk"); // ends in the next chunk
  EXPECT_EQ(tav_file_tell(out), (1 << 20) + 10);
  for (int n = 0; n < 10; ++n) ASSERT_NE(open_input(n), nullptr);  // evicts the output's stream
  put(400000, "after eviction");
  EXPECT_EQ(file_contents(path), "");

  char back[16];
  ASSERT_EQ(tav_file_seek(out, 199998, 0), 0);
  ASSERT_EQ(tav_file_read(back, 16, out), 16);
  EXPECT_EQ(std::string(back, 16), expected.substr(199998, 16));
  put(expected.size() - 10, "0123456789");
  ASSERT_EQ(tav_file_seek(out, -4, 2), 0);
  EXPECT_EQ(tav_file_tell(out), static_cast<int64_t>(expected.size() - 4));
  host_file_status status;
  ASSERT_EQ(tav_stat(out, &status), 0);
  EXPECT_EQ(status.size, expected.size());

  ASSERT_EQ(tav_file_flush(out), 0);
  EXPECT_EQ(file_contents(path), expected);
  put(0, "header");
  put(expected.size(), "tail");
  ASSERT_TRUE(tav_file_close(out));
  EXPECT_EQ(file_contents(path), expected);
}

// Zeros where nothing was written are holes, and take no memory: a gap of
// gigabytes, its zero fill included, costs a few pages. Zeros written over
// bytes are bytes.
TEST_F(Cache, ZerosWhereNothingWasWrittenStayHoles) {
  images_on mode;
  std::string path = dir / "sparse";
  tav_file* out = open_test_output(path);
  ASSERT_NE(out, nullptr);
  constexpr uint64_t far = uint64_t{3} << 30;
  const std::string zeros(1 << 20, '\0');
  ASSERT_TRUE(write_text(out, "start"));
  for (uint64_t at = 4096; at < (uint64_t{64} << 20); at += zeros.size()) {
    ASSERT_EQ(tav_file_seek(out, static_cast<int64_t>(at), 0), 0);
    ASSERT_TRUE(write_text(out, zeros));  // a fill of 64 MiB
  }
  ASSERT_EQ(tav_file_seek(out, 2, 0), 0);
  ASSERT_TRUE(write_text(out, std::string(2, '\0')));
  ASSERT_EQ(tav_file_seek(out, static_cast<int64_t>(far), 0), 0);
  ASSERT_TRUE(write_text(out, "end"));
  ASSERT_EQ(tav_file_seek(out, static_cast<int64_t>(far + 3), 0), 0);
  ASSERT_TRUE(write_text(out, zeros));  // the file ends in zeros
  ASSERT_TRUE(tav_file_close(out));

  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), far + 3 + zeros.size());
  EXPECT_LE(st.st_blocks * 512, 64 * 1024);
  std::ifstream in(path, std::ios::binary);
  char got[5];
  in.read(got, 5);
  EXPECT_EQ(std::string(got, 5), std::string("st\0\0t", 5));
  in.seekg(static_cast<std::streamoff>(far - 1));
  in.read(got, 5);
  EXPECT_EQ(std::string(got, 5), std::string("\0end\0", 5));
}

// Past the image's budget its chunks go to the file and are freed; bytes
// there are then read from the file and written in place.
TEST_F(Cache, AnOutputPastTheBudgetIsWrittenOutAndStaysWhole) {
  images_on mode;
  std::string path = dir / "big";
  tav_file* out = open_test_output(path);
  ASSERT_NE(out, nullptr);
  std::string expected;
  for (int n = 0; n < 80; ++n) expected += std::string(1 << 20, static_cast<char>('A' + n % 26));
  ASSERT_TRUE(write_text(out, expected));
  EXPECT_GE(std::filesystem::file_size(path), uint64_t{16} << 20);  // written out on the way

  ASSERT_EQ(tav_file_seek(out, 100, 0), 0);
  ASSERT_TRUE(write_text(out, "patched"));
  expected.replace(100, 7, "patched");
  char back[9];
  ASSERT_EQ(tav_file_seek(out, 99, 0), 0);
  ASSERT_EQ(tav_file_read(back, 9, out), 9);
  EXPECT_EQ(std::string(back, 9), expected.substr(99, 9));
  ASSERT_TRUE(tav_file_close(out));
  std::string written(expected.size(), '\0');
  std::ifstream(path, std::ios::binary).read(written.data(), static_cast<std::streamsize>(written.size()));
  EXPECT_TRUE(written == expected);
}

// A device that takes nothing fails the flush with its own reason, and the
// close after it.
TEST_F(Cache, AFullDeviceFailsTheFlush) {
  images_on mode;
  tav_file* out = open_test_output("/dev/full");
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(write_text(out, "bytes"));
  errno = 0;
  EXPECT_EQ(tav_file_flush(out), -1);
  EXPECT_EQ(tav_last_error(), tav_err_os_call);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_FALSE(tav_file_close(out));
}

TEST_F(Cache, AnEvictedOutputReopensWithoutLosingItsContents) {
  std::string path = dir / "out";
  tav_file* out = open_test_output(path);
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(write_text(out, "hello"));
  for (int n = 0; n < 10; ++n) ASSERT_NE(open_input(n), nullptr);
  EXPECT_EQ(out->stream, nullptr);
  ASSERT_TRUE(write_text(out, " world"));
  ASSERT_EQ(tav_file_seek(out, 0, 0), 0);
  char back[11];
  ASSERT_EQ(tav_file_read(back, 11, out), 11);
  EXPECT_EQ(std::string(back, 11), "hello world");
  ASSERT_TRUE(tav_file_close(out));
  EXPECT_EQ(file_contents(path), "hello world");
}

TEST_F(Cache, StreamsTheCacheCannotReopenStayOpen) {
  std::vector<tav_file*> wrapped;
  for (int n = 0; n < 12; ++n) {
    std::string path = dir.write("s" + std::to_string(n), contents_of(n));
    tav_file* file = tav_open_stream(path.c_str(), "binary", host_fopen(path.c_str(), "rb"));
    ASSERT_NE(file, nullptr);
    wrapped.push_back(file);
  }
  for (tav_file* file : wrapped) EXPECT_NE(file->stream, nullptr);
  // A reopenable file still gets in; the others stay as they are.
  ASSERT_NE(open_input(0), nullptr);
  for (tav_file* file : wrapped) EXPECT_NE(file->stream, nullptr);
  for (tav_file* file : wrapped) EXPECT_TRUE(tav_file_close(file));
}

TEST_F(Cache, ClosingInAnyOrderKeepsTheRingWhole) {
  for (int n = 0; n < 12; ++n) ASSERT_NE(open_input(n), nullptr);
  // Close an evicted file, an open one in the middle and the head.
  for (size_t index : {size_t{0}, size_t{5}, size_t{11}}) {
    ASSERT_TRUE(tav_file_close(files[index]));
    files[index] = nullptr;
  }
  std::erase(files, nullptr);
  for (size_t i = 0; i < files.size(); ++i) EXPECT_NE(read_byte(files[i]), -1);
  EXPECT_TRUE(tav_cache_close_every_file());
  EXPECT_EQ(open_streams(), 0u);
  // Closed by the cache, they still reopen.
  EXPECT_EQ(read_byte(files[0]), static_cast<unsigned char>(contents_of(1)[1]));
}

std::string reported;

void capture_report(const char* format, va_list args) {
  char* text = nullptr;
  size_t length = 0;
  FILE* stream = open_memstream(&text, &length);
  _tav_doprnt(stream, format, args);
  std::fclose(stream);
  reported = text;
  std::free(text);
}

TEST_F(Cache, AFileGoneWhileClosedIsReported) {
  tav_file* first = open_input(0);
  ASSERT_NE(first, nullptr);
  for (int n = 1; n <= 10; ++n) ASSERT_NE(open_input(n), nullptr);
  ASSERT_EQ(first->stream, nullptr);
  ASSERT_EQ(std::remove(first->path), 0);

  tav_error_handler_fn previous = tav_install_error_handler(capture_report);
  EXPECT_EQ(read_byte(first), -1);
  tav_install_error_handler(previous);
  EXPECT_EQ(tav_last_error(), tav_err_os_call);
  EXPECT_EQ(reported, std::string("reopening ") + first->path + ": " + std::strerror(ENOENT) + "\n");
}

TEST_F(Cache, AMemberReadsOnlyInsideItsData) {
  tav_file* archive = open_input(3);
  ASSERT_NE(archive, nullptr);
  tav_file* member = member_at(archive, 8, 10);
  ASSERT_NE(member, nullptr);

  char got[10];
  ASSERT_EQ(tav_file_seek(member, 6, 0), 0);
  EXPECT_EQ(archive->cur_pos, 14u);
  EXPECT_EQ(tav_file_tell(member), 6);
  ASSERT_EQ(tav_file_read(got, 10, member), 4);
  EXPECT_EQ(std::string(got, 4), contents_of(3).substr(14, 4));
  EXPECT_EQ(tav_file_read(got, 1, member), -1);
  EXPECT_EQ(tav_last_error(), tav_err_not_supported);
  EXPECT_EQ(tav_file_content_size(member), 10u);
  EXPECT_EQ(tav_file_size_by_stat(member), 64u);  // the archive's status
  EXPECT_TRUE(tav_file_close(member));
}

// A caller's stream: bytes of a string, counting the calls that matter.
struct fake_source {
  std::string bytes;
  int opens = 0;
  int closes = 0;
};

void* open_source(tav_file*, void* arg) {
  auto* source = static_cast<fake_source*>(arg);
  ++source->opens;
  return source;
}

int64_t read_source(tav_file*, void* handle, void* buffer, uint64_t count, uint64_t position) {
  auto* source = static_cast<fake_source*>(handle);
  if (position >= source->bytes.size()) return 0;
  uint64_t n = std::min<uint64_t>(count, source->bytes.size() - position);
  std::memcpy(buffer, source->bytes.data() + position, n);
  return static_cast<int64_t>(n);
}

int close_source(tav_file*, void* handle) {
  ++static_cast<fake_source*>(handle)->closes;
  return 0;
}

int stat_source(tav_file*, void* handle, host_file_status* status) {
  status->size = static_cast<fake_source*>(handle)->bytes.size();
  return 0;
}

TEST(CallbackStream, ReadsSeeksAndClosesThroughTheCallbacks) {
  fake_source source{"0123456789"};
  tav_file* file = tav_open_with_callbacks("view", "binary", open_source, &source, read_source,
                                           close_source, stat_source);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(source.opens, 1);
  EXPECT_EQ(file->access, tav_access_read);
  EXPECT_EQ(tav_file_size_by_stat(file), 10u);

  char got[4];
  ASSERT_EQ(tav_file_seek(file, 3, 0), 0);
  ASSERT_EQ(tav_file_read(got, 4, file), 4);
  EXPECT_EQ(std::string(got, 4), "3456");
  ASSERT_EQ(tav_file_seek(file, -2, 1), 0);
  ASSERT_EQ(tav_file_read(got, 2, file), 2);
  EXPECT_EQ(std::string(got, 2), "56");
  EXPECT_EQ(tav_file_tell(file), 7);
  EXPECT_EQ(tav_file_write("x", 1, file), -1);

  // A member shares the handle; only the archive's close releases it.
  tav_file* member = _tav_new_member_object(file);
  ASSERT_NE(member, nullptr);
  EXPECT_EQ(member->stream, file->stream);
  EXPECT_TRUE(tav_file_close(member));
  EXPECT_EQ(source.closes, 0);
  EXPECT_TRUE(tav_file_close(file));
  EXPECT_EQ(source.closes, 1);
}

TEST(CallbackStream, NoHandleNoFile) {
  auto refuse = [](tav_file*, void*) -> void* { return nullptr; };
  EXPECT_EQ(tav_open_with_callbacks("view", "binary", refuse, nullptr, read_source, nullptr,
                                    nullptr),
            nullptr);
}

}  // namespace
