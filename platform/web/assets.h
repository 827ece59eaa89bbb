// The page's own files, built into the program (assets.cpp is made from
// page/ at build time by embed.cmake): nothing else is ever served.
#pragma once
#include <cstddef>
#include <string>

namespace web {

struct Asset {
  const char* path;  // "/index.html", "/app.js", ...
  const char* type;  // its Content-Type
  const unsigned char* data;
  size_t size;
};

// The asset with exactly this path, or null.
const Asset* find_asset(const std::string& path);

}  // namespace web
