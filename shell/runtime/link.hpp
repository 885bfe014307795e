// The one loopback connection to the host: one JSON object per line in each direction.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace zw {

class Link {
 public:
  using Handler = std::function<void(const nlohmann::json&)>;

  // Connects to "127.0.0.1:PORT" and proves to be the host's own runtime with `secret`;
  // false and the reason on failure.
  bool connect(const std::string& address, const std::string& secret, std::string& error);
  // Reads commands on the main loop; `onClosed` runs once when the host hangs up.
  void start(Handler onCommand, std::function<void()> onClosed);
  // Writes one line; failures end the connection (the host is gone).
  void send(const nlohmann::json& message);
  void event(const std::string& name, nlohmann::json fields = nlohmann::json::object());
  void log(const std::string& level, const std::string& message);

 private:
  static void onLine(GObject* source, GAsyncResult* result, gpointer self);
  void readNext();
  void closed();

  GSocketConnection* connection_ = nullptr;
  GDataInputStream* in_ = nullptr;
  Handler onCommand_;
  std::function<void()> onClosed_;
  bool open_ = false;
};

}  // namespace zw
