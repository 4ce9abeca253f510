#include "host/fleet/pusher.h"

#include <unistd.h>

#include <chrono>
#include <map>

#include "host/common/calendar.h"
#include "host/common/format.h"
#include "host/fleet/queue.h"
#include "host/fleet/remote_write.h"

namespace wanmeter::host {
namespace {

// The samples of the queue to send now, the days sent as their last
// figures and how many are too old, for `now_ms`.
struct Selection {
  std::vector<FleetSample> send;
  std::vector<FleetSample> days;
  std::size_t too_old = 0;
};

Selection Select(const std::vector<FleetSample>& queued, std::int64_t oldest_ms) {
  Selection selection;
  // The newest sample of each day; the newest day is the one of now.
  std::map<DayNumber, const FleetSample*> newest_of_day;
  for (const FleetSample& sample : queued) newest_of_day[sample.day] = &sample;
  const DayNumber current = queued.empty() ? 0 : queued.back().day;
  for (const FleetSample& sample : queued) {
    if (sample.time_ms >= oldest_ms) {
      selection.send.push_back(sample);
      continue;
    }
    ++selection.too_old;
    if (sample.day != current && newest_of_day[sample.day] == &sample) selection.days.push_back(sample);
  }
  // A day that has a sample young enough is sent by that sample.
  std::erase_if(selection.days, [&](const FleetSample& day) { return newest_of_day[day.day]->time_ms >= oldest_ms; });
  return selection;
}

}  // namespace

std::int64_t UnixNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string MachineName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == 0) return "localhost";
  return name;
}

FleetSample TakeSample(const std::vector<DayUsageRecord>& history, std::optional<DayUsageRecord> today_file,
                       const std::vector<Adjustment>& adjustments, const std::optional<UsageTotals>& live_today,
                       Connection connection, const Settings& settings, std::int64_t now_ms) {
  const SYSTEMTIME now = LocalDay();
  const DayNumber today = ToDayNumber({now.wYear, now.wMonth, now.wDay});
  UsageTotals totals{};
  if (live_today) {
    DayUsageRecord record{};
    record.size = sizeof(DayUsageRecord);
    record.date = now;
    record.bytes_received = live_today->bytes_received;
    record.bytes_sent = live_today->bytes_sent;
    today_file = record;
    totals = *live_today;
  } else if (today_file && ToDayNumber({today_file->date.wYear, today_file->date.wMonth, today_file->date.wDay}) ==
                               today) {
    totals = {today_file->bytes_received, today_file->bytes_sent};
  }
  FleetSample sample;
  sample.time_ms = now_ms;
  sample.day = today;
  sample.figures = FiguresOfDays(history, today_file, adjustments, totals, connection, today, settings);
  return sample;
}

Result<PushReport> PushNow(const Settings& settings, const std::string& data_directory, RemoteWriter& writer,
                           const FleetSample& sample, std::int64_t now_ms, SentSeries* sent) {
  const FleetSettings& fleet = settings.fleet;
  PushReport report;
  report.last.kind = SendOutcome::kSent;
  std::vector<FleetSample> queued;
  {
    FleetQueue queue;
    if (Result<> opened = queue.Open(data_directory, &report.note); !opened) return Error{opened.error()};
    report.dropped = queue.Append(sample, fleet.queue_cap);
    if (Result<> saved = queue.Save(); !saved) return Error{saved.error()};
    queued = queue.samples();
  }
  // The queue is not held while the receiver is asked, so that `wanmeter
  // push` and the tray never wait on a slow receiver for each other.
  const Selection selection = Select(queued, now_ms - fleet.max_sample_age_seconds * 1000);
  const std::vector<Label> labels = MachineLabels(fleet, MachineName());
  std::size_t at = 0;
  bool first = true;
  while (at < selection.send.size() || first) {
    const std::size_t end = std::min(selection.send.size(), at + kSamplesPerRequest);
    const std::vector<FleetSample> batch(selection.send.begin() + static_cast<std::ptrdiff_t>(at),
                                         selection.send.begin() + static_cast<std::ptrdiff_t>(end));
    const std::vector<FleetSample> days = first ? selection.days : std::vector<FleetSample>{};
    SentSeries taken = sent != nullptr ? *sent : SentSeries{};
    const std::vector<RemoteSeries> series = SeriesOf(batch, days, labels, now_ms, sent != nullptr ? &taken : nullptr);
    const SendOutcome outcome = writer.Send(EncodeWriteRequest(series));
    if (outcome.kind == SendOutcome::kSent && sent != nullptr) *sent = std::move(taken);
    const std::uint64_t cost = writer.TakeWireBytes();
    report.wire_bytes += cost;
    report.last = outcome;
    const bool taken_out = outcome.kind == SendOutcome::kSent || outcome.kind == SendOutcome::kRefused;
    {
      FleetQueue queue;
      std::string note;
      if (Result<> opened = queue.Open(data_directory, &note); !opened) return Error{opened.error()};
      if (!note.empty()) report.note = note;
      queue.counters().push_bytes += cost;
      if (taken_out) {
        // The too-old samples lie before the first batch in the queue.
        std::int64_t through = INT64_MIN;
        if (first && selection.too_old > 0) through = queued[selection.too_old - 1].time_ms;
        if (!batch.empty()) through = std::max(through, batch.back().time_ms);
        queue.RemoveThrough(through);
        if (first) {
          queue.counters().skipped += selection.too_old;
          report.skipped = selection.too_old;
        }
      }
      report.counters = queue.counters();
      report.queued = queue.samples().size();
      if (Result<> saved = queue.Save(); !saved) return Error{saved.error()};
    }
    if (!taken_out) break;
    if (outcome.kind == SendOutcome::kSent) {
      report.sent += batch.size();
      report.series += series.size();
      report.days += days.size();
    } else {
      report.refused += batch.size();
    }
    first = false;
    at = end;
  }
  return report;
}

std::string DescribePush(const PushReport& report, const std::string& url) {
  char cost[kFormatBytesCapacity];
  FormatBytes(report.wire_bytes, cost);
  char total[kFormatBytesCapacity];
  FormatBytes(report.counters.push_bytes, total);
  std::string line;
  if (report.last.kind == SendOutcome::kSent || report.sent > 0) {
    line = "pushed " + std::to_string(report.sent) + " sample" + (report.sent == 1 ? "" : "s") + " (" +
           std::to_string(report.series) + " series) to " + url;
    if (report.days > 0) line += ", and the last figures of " + std::to_string(report.days) + " earlier day(s)";
  } else {
    line = "could not push to " + url;
  }
  if (report.last.kind != SendOutcome::kSent) {
    line += (report.last.kind == SendOutcome::kRefused ? "; refused for good: " : "; ") + report.last.message;
    if (report.last.attempts > 1) line += " (after " + std::to_string(report.last.attempts) + " attempts)";
  }
  if (report.refused > 0) line += "; " + std::to_string(report.refused) + " sample(s) refused and taken out";
  if (report.skipped > 0) line += "; " + std::to_string(report.skipped) + " sample(s) too old to send";
  if (report.dropped > 0) line += "; the queue's cap dropped the " + std::to_string(report.dropped) + " oldest";
  line += "; " + std::to_string(report.queued) + " left queued; this push cost " + cost + " on the wire, " +
          "all pushes " + total;
  return line;
}

FleetPusher::FleetPusher(Settings settings, std::string data_directory, Taker taker, Say say)
    : settings_(std::move(settings)),
      data_directory_(std::move(data_directory)),
      taker_(std::move(taker)),
      say_(std::move(say)) {}

FleetPusher::~FleetPusher() { Stop(); }

void FleetPusher::Start(std::chrono::milliseconds first_after) {
  thread_ = std::thread([this, first_after] { Run(first_after); });
}

void FleetPusher::Stop() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stop_ = true;
    if (writer_ != nullptr) writer_->Stop();
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void FleetPusher::Run(std::chrono::milliseconds first_after) {
  std::unique_ptr<RemoteWriter> writer;
  // What the receiver took, so that each push sends only what changed.
  SentSeries sent;
  std::string last_problem;
  auto next = std::chrono::steady_clock::now() + first_after;
  const auto interval = std::chrono::seconds(settings_.fleet.interval_seconds);
  for (;;) {
    {
      std::unique_lock<std::mutex> hold(mutex_);
      if (wake_.wait_until(hold, next, [this] { return stop_; })) break;
    }
    next += interval;
    if (next < std::chrono::steady_clock::now()) next = std::chrono::steady_clock::now() + interval;
    if (!writer) {
      // Made again at each interval until it can be: a credentials file
      // that was refused may have been put right meanwhile.
      Result<std::unique_ptr<RemoteWriter>> made = RemoteWriter::Make(settings_.fleet);
      if (!made) {
        if (made.error() != last_problem) say_(true, "fleet: " + made.error() + "; no push until it is put right");
        last_problem = made.error();
        continue;
      }
      writer = std::move(made).value();
      std::lock_guard<std::mutex> hold(mutex_);
      if (stop_) break;
      writer_ = writer.get();
    }
    const std::int64_t now_ms = UnixNowMs();
    Result<FleetSample> sample = taker_(now_ms);
    if (!sample) {
      say_(true, "fleet: no sample: " + sample.error());
      continue;
    }
    Result<PushReport> pushed = PushNow(settings_, data_directory_, *writer, sample.value(), now_ms, &sent);
    if (!pushed) {
      say_(true, "fleet: " + pushed.error());
      continue;
    }
    const PushReport& report = pushed.value();
    if (report.last.kind == SendOutcome::kStopped) break;
    if (!report.note.empty()) say_(true, "fleet: " + report.note);
    const bool problem = report.last.kind != SendOutcome::kSent || report.dropped > 0 || report.refused > 0;
    say_(problem, "fleet: " + DescribePush(report, writer->url()));
    last_problem.clear();
  }
  std::lock_guard<std::mutex> hold(mutex_);
  writer_ = nullptr;
}

}  // namespace wanmeter::host
