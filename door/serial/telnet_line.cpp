#include <array>
#include <string>
#include <string_view>

#include "door/serial/line_transports.h"
#include "door/serial/telnet.h"

namespace quorvane {

namespace {

// How long hand_back() lets bytes still queued for a telnet client go out.
constexpr int kFlushAtCloseMs = 2000;

// A telnet session on a descriptor line: IAC work on both directions.
class TelnetLine : public Line {
 public:
  explicit TelnetLine(std::unique_ptr<Line> raw) : raw_(std::move(raw)) {}
  ~TelnetLine() override { hand_back(); }

  void take_over(const PortDescription& port) override {
    write_size_ = write_size_for(port);
    raw_->take_over(port);
    if (!taken_) pending_ += codec_.opening();
    taken_ = true;
    flush(kFlushAtCloseMs);
  }

  void hand_back() override {
    if (taken_) flush(kFlushAtCloseMs);
    taken_ = false;
    raw_->hand_back();
  }

  bool read_available(std::string& out, std::size_t max) override {
    std::string raw;
    bool open = raw_->read_available(raw, max);
    std::string replies;
    codec_.decode(raw, out, replies);
    for (std::size_t i = 0; i + 3 <= replies.size(); i += 3) owe(replies.substr(i, 3));
    if (any_owed_ && flush(0) < 0) open = false;
    return open;
  }

  bool wait_readable(int timeout_ms) override { return raw_->wait_readable(timeout_ms); }

  // Escaped bytes the network does not take at once wait in pending_; nothing more is taken
  // until they are gone, so the count returned is always of the caller's bytes.
  long write_some(std::string_view bytes, int timeout_ms) override {
    long r = flush(timeout_ms);
    if (r < 0) return -1;
    if (!pending_.empty() || any_owed_) return 0;
    std::size_t take = bytes.size() < write_size_ ? bytes.size() : write_size_;
    pending_ = telnet_escape(bytes.substr(0, take));
    if (flush(timeout_ms) < 0) return -1;
    return static_cast<long>(take);
  }

  bool carrier_present() override { return raw_->carrier_present(); }
  void set_rts(bool on) override { raw_->set_rts(on); }
  bool clear_to_send() override { return raw_->clear_to_send(); }
  bool carrier_needs_asking() const override { return raw_->carrier_needs_asking(); }
  int poll_fd() const override { return raw_->poll_fd(); }
  int input_fd() const override { return raw_->input_fd(); }
  int output_fd() const override { return raw_->output_fd(); }
  bool is_telnet() const override { return true; }
  void save_settings() override { raw_->save_settings(); }
  void restore_settings() override { raw_->restore_settings(); }

 private:
  // An answer to the client's request: only the newest answer for each side's option is kept
  // until it can go out, so a client that asks without reading costs no memory.
  void owe(std::string_view answer) {
    const unsigned char command = static_cast<unsigned char>(answer[1]);
    const unsigned char option = static_cast<unsigned char>(answer[2]);
    const bool ours = command == telnet::kWill || command == telnet::kWont;
    (ours ? owed_ours_ : owed_theirs_)[option] = command;
    any_owed_ = true;
  }

  // Writes out pending_, then the answers owed, for up to one wait of `timeout_ms` each; -1
  // once the line hung up. Answers go in only between whole pieces of the caller's data.
  long flush(int timeout_ms) {
    if (write_pending(timeout_ms) < 0) return -1;
    if (pending_.empty() && any_owed_) {
      for (auto* owed : {&owed_ours_, &owed_theirs_}) {
        for (std::size_t option = 0; option < owed->size(); ++option) {
          if ((*owed)[option] == 0) continue;
          pending_.push_back(static_cast<char>(telnet::kIac));
          pending_.push_back(static_cast<char>((*owed)[option]));
          pending_.push_back(static_cast<char>(option));
          (*owed)[option] = 0;
        }
      }
      any_owed_ = false;
      return write_pending(timeout_ms);
    }
    return 0;
  }

  long write_pending(int timeout_ms) {
    while (!pending_.empty()) {
      long n = raw_->write_some(pending_, timeout_ms);
      if (n < 0) {
        pending_.clear();
        return -1;
      }
      if (n == 0) return 0;
      pending_.erase(0, static_cast<std::size_t>(n));
    }
    return 0;
  }

  std::unique_ptr<Line> raw_;
  TelnetCodec codec_;
  std::string pending_;                   // bytes committed to the network, written in order
  std::size_t write_size_ = kWriteChunk;  // bytes taken per write, set by take_over()
  // Answers not yet committed, by option: the command owed (0: none), one per side.
  std::array<unsigned char, 256> owed_ours_{};
  std::array<unsigned char, 256> owed_theirs_{};
  bool any_owed_ = false;
  bool taken_ = false;
};

}  // namespace

std::unique_ptr<Line> telnet_line_over(std::unique_ptr<Line> raw) {
  return std::make_unique<TelnetLine>(std::move(raw));
}

}  // namespace quorvane
