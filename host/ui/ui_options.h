// Where `wanmeter ui` listens: what the command line gives the page's
// server, apart from the server so that a program that only reads its
// options links none of it.
#pragma once

#include <string>

namespace wanmeter::host {

inline constexpr int kDefaultUiPort = 8329;
inline constexpr char kDefaultListen[] = "127.0.0.1";

struct UiOptions {
  std::string listen = kDefaultListen;
  int port = kDefaultUiPort;  // 0: any free port, which the start line names
};

}  // namespace wanmeter::host
