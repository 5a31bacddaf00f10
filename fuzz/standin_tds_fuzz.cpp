// The stand-in's reading of client bytes: packet framing, PRELOGIN and LOGIN7, SQL batches, RPC
// requests with their typed parameters, transaction requests and attentions. Whatever a client
// sends, the connection ends (it neither crashes nor hangs: libFuzzer's -timeout) and every
// reply it wrote is whole packets of the reply type.
//
// Every statement text matches the failure pattern, so the engine never runs one: what is under
// test is the reading, not the SQL.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "tools/standin/tds_connection.h"
#include "tools/standin/tds_server.h"

namespace ortanvel::fuzz {
namespace {

using standin::Bytes;

constexpr std::size_t kHeader = 8;

void AppendPacket(Bytes& out, std::uint8_t type, std::uint8_t status, const std::uint8_t* body,
                  std::size_t size) {
  const std::size_t length = size + kHeader;
  const std::uint8_t header[kHeader] = {
      type, status, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length), 0, 0,
      1,    0};
  out.insert(out.end(), header, header + kHeader);
  out.insert(out.end(), body, body + size);
}

void AppendUtf16(Bytes& out, std::string_view ascii) {
  for (const char c : ascii) {
    out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(0);
  }
}

// PRELOGIN (its content is not read) and a LOGIN7 of the configured login.
Bytes LoginPackets() {
  Bytes out;
  const std::uint8_t prelogin[] = {0xFF};
  AppendPacket(out, 0x12, 0x01, prelogin, sizeof prelogin);

  Bytes login(94, 0);
  login[4] = 0x04;  // TDS 7.4
  login[7] = 0x74;
  struct Field {
    std::size_t at;
    std::string text;
    bool password;
  };
  const Field fields[] = {{36, "host", false}, {40, "fuzz", false}, {44, "fuzz", true},
                          {48, "app", false},  {52, "srv", false},  {64, "", false},
                          {68, "Sales", false}};
  for (const Field& f : fields) {
    const std::size_t offset = login.size();
    Bytes text;
    AppendUtf16(text, f.text);
    if (f.password) {
      // The client's scrambling: nibbles swapped, then XOR 0xA5.
      for (auto& b : text) b = static_cast<std::uint8_t>(((b << 4) | (b >> 4)) ^ 0xA5);
    }
    login.insert(login.end(), text.begin(), text.end());
    login[f.at] = static_cast<std::uint8_t>(offset);
    login[f.at + 1] = static_cast<std::uint8_t>(offset >> 8);
    login[f.at + 2] = static_cast<std::uint8_t>(f.text.size());
  }
  const std::size_t total = login.size();
  login[0] = static_cast<std::uint8_t>(total);
  login[1] = static_cast<std::uint8_t>(total >> 8);
  AppendPacket(out, 0x10, 0x01, login.data(), login.size());
  return out;
}

// What the client sends, by the input's first byte:
//   0: the rest as it stands;
//   1: a good login, then the rest as it stands;
//   2: a good login, then the rest as packets: type, status, a 2-byte little-endian body length
//      and the body, each framed with a correct header.
Bytes ClientBytes(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return {};
  const std::uint8_t mode = data[0] % 3;
  ++data;
  --size;
  Bytes out;
  if (mode == 0) return Bytes(data, data + size);
  out = LoginPackets();
  if (mode == 1) {
    out.insert(out.end(), data, data + size);
    return out;
  }
  while (size >= 4) {
    const std::uint8_t type = data[0];
    const std::uint8_t status = data[1];
    std::size_t n = static_cast<std::size_t>(data[2] | (data[3] << 8));
    data += 4;
    size -= 4;
    n = std::min({n, size, std::size_t{0xFFFF - kHeader}});
    AppendPacket(out, type, status, data, n);
    data += n;
    size -= n;
  }
  return out;
}

// Reads the stand-in's side of the conversation to its end: whole packets of type 04, each no
// longer than the packet size, the last one ending its message.
void CheckReplies(int fd) {
  Bytes got;
  std::uint8_t buffer[65536];
  for (;;) {
    const ssize_t r = ::recv(fd, buffer, sizeof buffer, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got.insert(got.end(), buffer, buffer + r);
  }
  std::size_t at = 0;
  bool ended = true;
  while (at < got.size()) {
    Require(got.size() - at >= kHeader, "replies are whole packets", "a header cut short");
    const std::size_t length = static_cast<std::size_t>(got[at + 2] << 8 | got[at + 3]);
    Require(got[at] == 0x04, "every reply packet is of the reply type");
    Require(length >= kHeader && length <= standin::PacketChannel::kPacketSize,
            "reply packets have a sound length", std::to_string(length));
    Require(got.size() - at >= length, "replies are whole packets", "a body cut short");
    ended = (got[at + 1] & 0x01) != 0;
    at += length;
  }
  Require(ended, "the last reply packet ends its message");
}

struct Fixture {
  std::filesystem::path dir;
  std::unique_ptr<standin::ServerContext> context;
};

Fixture* g_fixture = nullptr;

void RemoveDataDir() {
  if (g_fixture != nullptr) {
    std::error_code ignored;
    std::filesystem::remove_all(g_fixture->dir, ignored);
  }
}

}  // namespace
}  // namespace ortanvel::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  using namespace ortanvel::fuzz;
  // The stand-in reports each refused connection on stderr; libFuzzer and the sanitizers write
  // to the descriptor itself.
  std::cerr.rdbuf(nullptr);
  // The databases' files in memory where the system offers it: each login opens them.
  const std::filesystem::path base = std::filesystem::is_directory("/dev/shm")
                                         ? std::filesystem::path("/dev/shm")
                                         : std::filesystem::temp_directory_path();
  std::string dir = (base / "ortanvel-fuzz-tds-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) std::abort();
  static Fixture fixture;
  fixture.dir = dir;
  standin::ServerOptions options;
  options.data_dir = dir;
  options.logins = {{"fuzz", "fuzz"}};
  options.fail_pattern = "";  // matches every text
  options.server_name = "FUZZ";
  fixture.context = std::make_unique<standin::ServerContext>(options);
  fixture.context->engine.CreateDatabase("Sales");
  g_fixture = &fixture;
  std::atexit(RemoveDataDir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ortanvel::fuzz;
  const Bytes client = ClientBytes(data, size);
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
  const int client_fd = fds[0];
  std::thread writer([client_fd, &client] {
    std::size_t sent = 0;
    while (sent < client.size()) {
      const ssize_t r = ::send(client_fd, client.data() + sent, client.size() - sent, MSG_NOSIGNAL);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;  // the stand-in hung up
      sent += static_cast<std::size_t>(r);
    }
    ::shutdown(client_fd, SHUT_WR);
  });
  std::thread reader([client_fd] { CheckReplies(client_fd); });
  {
    standin::Connection connection(*g_fixture->context, fds[1], 1);
    connection.Run();
  }  // closes the stand-in's end
  writer.join();
  reader.join();
  ::close(client_fd);
  return 0;
}
