#include "link.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include "link_names.hpp"

namespace zw {

bool Link::connect(const std::string& address, const std::string& secret, std::string& error) {
  GSocketClient* client = g_socket_client_new();
  GError* err = nullptr;
  connection_ = g_socket_client_connect_to_host(client, address.c_str(), 0, nullptr, &err);
  g_object_unref(client);
  if (!connection_) {
    error = err ? err->message : "unknown error";
    g_clear_error(&err);
    return false;
  }
  GSocket* socket = g_socket_connection_get_socket(connection_);
  g_socket_set_option(socket, IPPROTO_TCP, TCP_NODELAY, 1, nullptr);
  // First, before anything else: the host drops a connection that is slow to say it.
  const std::string hello = windowlink::helloLine(secret);
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection_));
  if (!g_output_stream_write_all(out, hello.data(), hello.size(), nullptr, nullptr, &err)) {
    error = err ? err->message : "unknown error";
    g_clear_error(&err);
    return false;
  }
  in_ = g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection_)));
  g_data_input_stream_set_newline_type(in_, G_DATA_STREAM_NEWLINE_TYPE_LF);
  open_ = true;
  return true;
}

void Link::start(Handler onCommand, std::function<void()> onClosed) {
  onCommand_ = std::move(onCommand);
  onClosed_ = std::move(onClosed);
  readNext();
}

void Link::readNext() {
  g_data_input_stream_read_line_async(in_, G_PRIORITY_DEFAULT, nullptr, &Link::onLine, this);
}

void Link::onLine(GObject*, GAsyncResult* result, gpointer data) {
  auto* self = static_cast<Link*>(data);
  GError* err = nullptr;
  gsize length = 0;
  char* line = g_data_input_stream_read_line_finish(self->in_, result, &length, &err);
  if (!line) {
    g_clear_error(&err);
    self->closed();
    return;
  }
  std::string text(line, length);
  g_free(line);
  if (!text.empty()) {
    auto message = nlohmann::json::parse(text, nullptr, false);
    if (message.is_object()) {
      self->onCommand_(message);
    } else {
      self->log(windowlink::level::Error, "ignoring a line that is not a JSON object: " + text.substr(0, 200));
    }
  }
  if (self->open_) self->readNext();
}

void Link::send(const nlohmann::json& message) {
  if (!open_) return;
  const std::string line = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection_));
  GError* err = nullptr;
  if (!g_output_stream_write_all(out, line.data(), line.size(), nullptr, nullptr, &err)) {
    // The host is gone (or going): nobody is left to tell.
    g_clear_error(&err);
    closed();
  }
}

void Link::event(const std::string& name, nlohmann::json fields) {
  fields[windowlink::EventKey] = name;
  send(fields);
}

void Link::log(const std::string& level, const std::string& message) {
  event(windowlink::event::Log, {{"level", level}, {"message", message}});
}

void Link::closed() {
  if (!open_) return;
  open_ = false;
  g_io_stream_close(G_IO_STREAM(connection_), nullptr, nullptr);
  if (onClosed_) onClosed_();
}

}  // namespace zw
