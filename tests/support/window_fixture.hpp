// What every test of the real window starts from: a private X server, a client of it, and a
// temporary folder of its own that holds the assistant's lock, data and anything else.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "process.hpp"
#include "x11.hpp"

namespace testsupport {

class WindowFixture : public testing::Test {
 protected:
  explicit WindowFixture(std::string tag) : tag_(std::move(tag)) {}

  void SetUp() override {
    if (!xvfbAvailable()) GTEST_SKIP() << "Xvfb is not installed; scripts/setup installs it (package xvfb)";
    tmp_ = makeTempDir(tag_);
    xvfb_ = std::make_unique<Xvfb>();
    ASSERT_TRUE(xvfb_->ok()) << xvfb_->error();
    x_ = std::make_unique<XClient>(xvfb_->display());
    ASSERT_TRUE(x_->ok()) << "cannot open " << xvfb_->display() << " (libX11/libXtst missing?)";
  }
  void TearDown() override {
    x_.reset();
    xvfb_.reset();
    if (!tmp_.empty()) std::filesystem::remove_all(tmp_);
  }
  // A derived SetUp goes on only when this one got everything up.
  bool ready() const { return !IsSkipped() && !HasFailure(); }

  // The environment of an assistant on this display: its own temporary and data folders, no
  // session bus (no daemons left behind), and the web process without compositing.
  std::map<std::string, std::optional<std::string>> windowEnv() const {
    return {{"TMPDIR", tmp_.string()},
            {"APPDATA", (tmp_ / "appdata").string()},
            {"DISPLAY", xvfb_->display()},
            {"DBUS_SESSION_BUS_ADDRESS", "disabled:"},
            {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}};
  }

  std::filesystem::path tmp_;
  std::unique_ptr<Xvfb> xvfb_;
  std::unique_ptr<XClient> x_;

 private:
  std::string tag_;
};

}  // namespace testsupport
