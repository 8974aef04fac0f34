// The receipt service's key, wait and repeat rules over an in-memory system
// spooler: what a retry does after each way a print can go wrong, across a
// restart of the service, and how long a key lives.
#include "spooler/print_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "escpos/escpos.h"
#include "fake_print_spooler.h"
#include "spooler/key_journal.h"

namespace tevara::spooler {
namespace {

using namespace std::chrono_literals;
using testing::FakePrintSpooler;
using Next = FakePrintSpooler::Next;
using Query = std::map<std::string, std::string>;

// The journal file as a list of the texts written to it, the copy of one
// set aside, and a disk that can be full.
struct JournalFile {
  std::optional<std::string> text;
  int writes = 0;
  std::vector<std::string> history;
  bool full = false;
  std::optional<std::string> copy;
};
class MemoryJournal final : public KeyJournal {
 public:
  explicit MemoryJournal(std::shared_ptr<JournalFile> file) : file_(std::move(file)) {}
  Result<std::optional<std::string>> read(std::size_t limit) override {
    if (file_->text && file_->text->size() > limit) return fail(Code::unreadable, "too large");
    return file_->text;
  }
  Status write(std::string_view text) override {
    if (file_->full) return fail(Code::system, "no space left on device");
    file_->text = std::string(text);
    file_->history.emplace_back(text);
    ++file_->writes;
    return {};
  }
  Result<std::string> set_aside() override {
    file_->copy = std::move(file_->text);
    file_->text.reset();
    return std::string("print-keys.json.unreadable");
  }
  bool copy_kept() override { return file_->copy.has_value(); }

 private:
  std::shared_ptr<JournalFile> file_;
};

// An 8 x 1 receipt, all black, or another shade.
std::vector<std::uint8_t> pixels(std::uint8_t grey = 0) {
  std::vector<std::uint8_t> rgba;
  for (int i = 0; i < 8; ++i) rgba.insert(rgba.end(), {grey, grey, grey, 255});
  return rgba;
}

class PrintServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { restart(); }

  // A new service over the same spooler, journal and clock, as after a
  // restart of the shell.
  void restart() {
    service_.reset();
    PrintService::Options options;
    options.now = [this] { return now_; };
    options.look_interval = 10ms;
    options.capacity = capacity_;
    service_ = std::make_unique<PrintService>(spooler_, std::make_unique<MemoryJournal>(journal_),
                                              options);
  }

  ReceiptStep print(Query query, std::vector<std::uint8_t> body = pixels()) {
    query.emplace("width", "8");
    query.emplace("height", "1");
    query_ = std::move(query);
    body_ = std::move(body);
    ReceiptOrder order;
    order.body = body_;
    order.option = [this](std::string_view name) -> std::optional<std::string> {
      const auto it = query_.find(std::string(name));
      if (it == query_.end()) return std::nullopt;
      return it->second;
    };
    return service_->start(order);
  }
  ReceiptStep drawer(Query query) {
    query_ = std::move(query);
    ReceiptOrder order;
    order.kind = ReceiptOrder::Kind::drawer;
    order.option = [this](std::string_view name) -> std::optional<std::string> {
      const auto it = query_.find(std::string(name));
      if (it == query_.end()) return std::nullopt;
      return it->second;
    };
    return service_->start(order);
  }

  void advance(std::chrono::seconds by) { now_ += by; }

  std::shared_ptr<FakePrintSpooler> spooler_ = std::make_shared<FakePrintSpooler>();
  std::shared_ptr<JournalFile> journal_ = std::make_shared<JournalFile>();
  std::unique_ptr<PrintService> service_;
  PrintService::WallClock::time_point now_ = PrintService::WallClock::now();
  std::size_t capacity_ = 4096;
  Query query_;
  std::vector<std::uint8_t> body_;
};

const JobCondition kCompleted{"completed", {}};

TEST(ReceiptKeys, KeysAreOneToSixtyFourVisibleAsciiCharacters) {
  EXPECT_TRUE(is_valid_key("a"));
  EXPECT_TRUE(is_valid_key(std::string(64, 'k')));
  EXPECT_TRUE(is_valid_key("receipt-2026-01-15/42:!~"));
  for (const std::string& key :
       {std::string(), std::string(65, 'k'), std::string("a b"), std::string("a\tb"),
        std::string("a\x7F"), std::string("\xD8\xA8"), std::string("a\0b", 3)})
    EXPECT_FALSE(is_valid_key(key)) << key;
}

TEST_F(PrintServiceTest, WithoutKeyOrWaitTheAnswerNamesNoJob) {
  const ReceiptStep step = print({});
  EXPECT_TRUE(step.now.ok());
  EXPECT_FALSE(step.now.names_job);
  EXPECT_FALSE(step.wait);
  EXPECT_EQ(spooler_->submissions(), 1);
  EXPECT_EQ(journal_->writes, 0);
  spooler_->script(Next::refuse, Code::printer_unavailable);
  const ReceiptStep refused = print({});
  EXPECT_EQ(refused.now.failure, Code::printer_unavailable);
  EXPECT_FALSE(refused.now.names_job);
  // A bad wait or key, or pixels that do not fit the size: nothing is sent.
  for (const Query& bad : {Query{{"wait", "61"}}, Query{{"key", ""}}, Query{{"width", "9"}}}) {
    EXPECT_EQ(print(bad).now.failure, Code::bad_request);
  }
  EXPECT_EQ(spooler_->submissions(), 2);
}

TEST_F(PrintServiceTest, TheSameKeyAnswersTheFirstJobAndSendsOnce) {
  const ReceiptStep first = print({{"key", "k1"}});
  ASSERT_TRUE(first.now.ok());
  ASSERT_TRUE(first.now.job);
  EXPECT_EQ(first.now.job->state, "queued");
  EXPECT_EQ(spooler_->jobs().at(0).name, "Tevara receipt k1");
  spooler_->set_job(first.now.job->id, kCompleted);
  const ReceiptStep again = print({{"key", "k1"}});
  ASSERT_TRUE(again.now.ok());
  EXPECT_EQ(again.now.job->id, first.now.job->id);
  EXPECT_EQ(again.now.job->state, "completed");
  // With a wait, the wait for the same job.
  const ReceiptStep waited = print({{"key", "k1"}, {"wait", "5"}});
  ASSERT_TRUE(waited.wait);
  EXPECT_EQ(waited.wait->job.id, first.now.job->id);
  const ReceiptOutcome outcome = service_->finish(*waited.wait, false);
  EXPECT_TRUE(outcome.ok());
  EXPECT_EQ(outcome.job->state, "completed");
  EXPECT_EQ(spooler_->submissions(), 1);
  // A job that ended unprinted answers its failure to every repeat.
  const ReceiptStep other = print({{"key", "k2"}});
  spooler_->set_job(other.now.job->id, {"aborted", {}});
  EXPECT_EQ(print({{"key", "k2"}}).now.failure, Code::job_aborted);
  EXPECT_EQ(spooler_->submissions(), 2);
}

TEST_F(PrintServiceTest, AKeyAnswersForOneRequestOnly) {
  ASSERT_TRUE(print({{"key", "k"}, {"printer", "Receipt"}}).now.ok());
  spooler_->add_queue("Kitchen");
  struct Case {
    const char* what;
    std::function<ReceiptStep()> request;
  };
  const Case cases[] = {
      {"other pixels",
       [&] {
         return print({{"key", "k"}, {"printer", "Receipt"}}, pixels(255));
       }},
      {"another printer",
       [&] {
         return print({{"key", "k"}, {"printer", "Kitchen"}});
       }},
      {"the default printer",
       [&] {
         return print({{"key", "k"}});
       }},
      {"other options",
       [&] {
         return print({{"key", "k"}, {"printer", "Receipt"}, {"cut", "0"}});
       }},
      {"the drawer",
       [&] {
         return drawer({{"key", "k"}, {"printer", "Receipt"}});
       }},
  };
  for (const Case& c : cases) {
    const ReceiptStep step = c.request();
    EXPECT_EQ(step.now.failure, Code::key_conflict) << c.what;
    EXPECT_TRUE(step.now.names_job) << c.what;
    EXPECT_FALSE(step.now.job) << c.what;
  }
  EXPECT_EQ(spooler_->submissions(), 1);
  // The same request with another wait, or with the name's white space, is the same request.
  EXPECT_TRUE(print({{"key", "k"}, {"printer", " Receipt "}, {"wait", "0"}}).wait);
  EXPECT_EQ(spooler_->submissions(), 1);
}

// Each way a send can fail, and what the retry with the same key does.
TEST_F(PrintServiceTest, AKeyIsFreedOnlyWhenNoJobCanExist) {
  // Refused: no job exists, the retry sends.
  spooler_->script(Next::refuse, Code::print_failed);
  ReceiptStep step = print({{"key", "refused"}});
  EXPECT_EQ(step.now.failure, Code::print_failed);
  EXPECT_FALSE(step.now.job);
  EXPECT_TRUE(print({{"key", "refused"}}).now.ok());
  EXPECT_EQ(spooler_->submissions(), 2);

  // A partial write: the job the spooler started stays with the key.
  spooler_->script(Next::partial_write);
  step = print({{"key", "partial"}});
  EXPECT_EQ(step.now.failure, Code::print_failed);
  ASSERT_TRUE(step.now.job);
  const std::uint32_t partial = step.now.job->id;
  EXPECT_GT(partial, 0u);
  ReceiptStep retry = print({{"key", "partial"}});
  EXPECT_TRUE(retry.now.ok());
  EXPECT_EQ(retry.now.job->id, partial);
  EXPECT_EQ(spooler_->submissions(), 3);

  // A lost answer that could not be looked up: the key is held; once the
  // spooler answers, the retry finds the job by its name.
  spooler_->script(Next::lose_answer);
  spooler_->set_lookups_fail(true);
  step = print({{"key", "lost"}});
  EXPECT_EQ(step.now.failure, Code::print_failed);
  EXPECT_FALSE(step.now.job);
  EXPECT_EQ(print({{"key", "lost"}}).now.failure, Code::print_failed);
  spooler_->set_lookups_fail(false);
  retry = print({{"key", "lost"}});
  ASSERT_TRUE(retry.now.ok());
  EXPECT_EQ(retry.now.job->id, spooler_->jobs().back().number);
  EXPECT_EQ(spooler_->submissions(), 4);

  // A lost answer of a job the spooler does not have: the lookup frees the key.
  spooler_->script(Next::lose_answer);
  spooler_->set_lookups_fail(true);
  (void)print({{"key", "gone"}});
  spooler_->forget_job(spooler_->jobs().back().number);
  spooler_->set_lookups_fail(false);
  EXPECT_TRUE(print({{"key", "gone"}}).now.ok());
  EXPECT_EQ(spooler_->submissions(), 6);
}

// A repeat that comes while the first request is still being sent: nothing
// is sent twice, and the repeat is told to try again.
TEST_F(PrintServiceTest, ARepeatWhileTheFirstIsBeingSentSendsNothing) {
  std::promise<void> entered, release;
  std::atomic<bool> first_call{true};
  spooler_->on_submit = [&] {
    if (!first_call.exchange(false)) return;
    entered.set_value();
    release.get_future().wait();
  };
  std::thread first([&] {
    ReceiptOrder order;
    const std::vector<std::uint8_t> rgba = pixels();
    order.body = rgba;
    order.option = [](std::string_view name) -> std::optional<std::string> {
      if (name == "width") return "8";
      if (name == "height") return "1";
      if (name == "key") return "K";
      return std::nullopt;
    };
    EXPECT_TRUE(service_->start(order).now.ok());
  });
  entered.get_future().wait();
  const ReceiptStep during = print({{"key", "K"}});
  EXPECT_EQ(during.now.failure, Code::print_failed);
  EXPECT_FALSE(during.now.job);
  release.set_value();
  first.join();
  EXPECT_EQ(print({{"key", "K"}}).now.job->id, spooler_->jobs().at(0).number);
  EXPECT_EQ(spooler_->submissions(), 1);
}

TEST_F(PrintServiceTest, KeysAndJobsSurviveARestart) {
  const ReceiptStep first = print({{"key", "K"}});
  ASSERT_TRUE(first.now.ok());
  const std::uint32_t id = first.now.job->id;
  // Written with its request before the job was sent, then with its job.
  ASSERT_EQ(journal_->history.size(), 2u);
  EXPECT_EQ(parse_journal(journal_->history[0]).at(0).job, 0u);
  EXPECT_EQ(parse_journal(journal_->history[1]).at(0).job, id);

  restart();
  ReceiptStep again = print({{"key", "K"}});
  ASSERT_TRUE(again.now.ok());
  EXPECT_EQ(again.now.job->id, id);
  EXPECT_EQ(again.now.job->state, "queued");
  EXPECT_EQ(print({{"key", "K"}}, pixels(255)).now.failure, Code::key_conflict);
  Result<JobStatus> known = service_->job_status(id);
  ASSERT_TRUE(known.ok());
  EXPECT_EQ(known->state, "queued");
  EXPECT_EQ(spooler_->submissions(), 1);

  // The spooler has forgotten the job: never a second print.
  spooler_->forget_job(id);
  restart();
  again = print({{"key", "K"}});
  EXPECT_EQ(again.now.failure, Code::job_unknown);
  ASSERT_TRUE(again.now.job);
  EXPECT_EQ(again.now.job->id, id);
  EXPECT_EQ(again.now.job->state, "");
  known = service_->job_status(id);
  ASSERT_FALSE(known.ok());
  EXPECT_EQ(known.error().text(), "job_unknown");
  EXPECT_EQ(spooler_->submissions(), 1);
}

TEST_F(PrintServiceTest, ACrashWhileSendingIsLookedUpByTheJobsName) {
  ASSERT_TRUE(print({{"key", "A"}}).now.ok());
  ASSERT_TRUE(print({{"key", "B"}}).now.ok());
  // The journal as a crash would leave it: both keys written, their jobs not yet.
  std::vector<JournalEntry> entries = parse_journal(*journal_->text);
  ASSERT_EQ(entries.size(), 2u);
  for (JournalEntry& e : entries) e.job = 0;
  journal_->text = serialize_journal(entries);
  // A's job reached the spooler; B's did not.
  spooler_->forget_job(spooler_->jobs().back().number);
  restart();
  const ReceiptStep a = print({{"key", "A"}});
  ASSERT_TRUE(a.now.ok());
  EXPECT_EQ(a.now.job->id, spooler_->jobs().front().number);
  EXPECT_EQ(spooler_->submissions(), 2);
  EXPECT_TRUE(print({{"key", "B"}}).now.ok());
  EXPECT_EQ(spooler_->submissions(), 3);
}

TEST_F(PrintServiceTest, AKeyLivesUntilItsJobHasEndedThenTenMinutes) {
  const ReceiptStep first = print({{"key", "K"}});
  const std::uint32_t id = first.now.job->id;
  // Stuck behind paper-out for half an hour: the key holds.
  advance(std::chrono::minutes(30));
  EXPECT_EQ(print({{"key", "K"}}).now.job->id, id);
  ASSERT_TRUE(service_->job_status(id).ok());
  spooler_->set_job(id, kCompleted);
  // Seen to end by any request that comes (here another key's).
  (void)print({{"key", "other"}});
  advance(std::chrono::minutes(9));
  EXPECT_EQ(print({{"key", "K"}}).now.job->id, id);
  EXPECT_EQ(spooler_->submissions(), 2);
  // Across a restart the clock of the journal counts on.
  restart();
  advance(std::chrono::minutes(1));
  const ReceiptStep later = print({{"key", "K"}});
  ASSERT_TRUE(later.now.ok());
  EXPECT_NE(later.now.job->id, id);
  EXPECT_EQ(spooler_->submissions(), 3);
}

TEST_F(PrintServiceTest, KeysAreBoundedEndedJobsFirstAndSoIsTheJournal) {
  capacity_ = 4;
  restart();
  std::vector<std::uint32_t> ids;
  for (const char* key : {"a", "b", "c", "d"}) ids.push_back(print({{"key", key}}).now.job->id);
  // b has ended; a, c and d are still queued.
  spooler_->set_job(ids[1], kCompleted);
  ASSERT_TRUE(service_->job_status(ids[1]).ok());
  ASSERT_TRUE(print({{"key", "e"}}).now.ok());
  EXPECT_EQ(service_->keys(), 4u);
  EXPECT_EQ(parse_journal(*journal_->text).size(), 4u);
  // b went first: its key prints again; a still holds.
  EXPECT_EQ(print({{"key", "a"}}).now.job->id, ids[0]);
  const int before = spooler_->submissions();
  ASSERT_TRUE(print({{"key", "b"}}).now.ok());
  EXPECT_EQ(spooler_->submissions(), before + 1);
  EXPECT_LE(parse_journal(*journal_->text).size(), 4u);
}

TEST_F(PrintServiceTest, AWaitEndsWithThePrintersReason) {
  spooler_->set_queue("Receipt", {"paused", {"paused"}});
  ReceiptStep step = print({{"key", "w"}, {"wait", "30"}});
  ASSERT_TRUE(step.wait);
  ReceiptOutcome outcome = service_->finish(*step.wait, false);
  EXPECT_EQ(outcome.failure, Code::printer_paused);
  EXPECT_EQ(outcome.job->state, "queued");
  // No time to wait: the time is up at once.
  step = print({{"key", "w"}, {"wait", "30"}});
  outcome = service_->finish(*step.wait, true);
  EXPECT_EQ(outcome.failure, Code::job_timeout);
  // Resumed and printed.
  spooler_->set_queue("Receipt", {"ready", {}});
  spooler_->set_job(outcome.job->id, kCompleted);
  outcome = service_->finish(*print({{"key", "w"}, {"wait", "30"}}).wait, false);
  EXPECT_TRUE(outcome.ok());
  EXPECT_EQ(spooler_->submissions(), 1);
}

// A key the journal cannot hold cannot protect a retry: nothing is sent,
// and once the journal takes keys again the same key prints once.
TEST_F(PrintServiceTest, AKeyThatCannotBeWrittenIsNotSent) {
  journal_->full = true;
  const ReceiptStep refused = print({{"key", "K"}, {"wait", "5"}});
  EXPECT_EQ(refused.now.failure, Code::key_not_recorded);
  EXPECT_FALSE(refused.wait);
  EXPECT_EQ(spooler_->submissions(), 0);
  EXPECT_EQ(service_->keys(), 0u);
  EXPECT_EQ(service_->journal_health().problem, Code::key_not_recorded);
  EXPECT_EQ(service_->journal_health().detail, "no space left on device");
  // Without a key nothing is promised, and the print goes out.
  EXPECT_TRUE(print({}).now.ok());
  EXPECT_EQ(spooler_->submissions(), 1);
  journal_->full = false;
  const ReceiptStep printed = print({{"key", "K"}});
  ASSERT_TRUE(printed.now.ok());
  EXPECT_FALSE(service_->journal_health().problem);
  restart();
  EXPECT_EQ(print({{"key", "K"}}).now.job->id, printed.now.job->id);
  EXPECT_EQ(spooler_->submissions(), 2);
}

// Each way a journal can be damaged, read at the start: what the service
// keeps of it, and the copy set aside.
TEST_F(PrintServiceTest, ADamagedJournalIsSetAsideWholeAndWhatCanBeReadIsKept) {
  for (const char* key : {"A", "B", "C"}) ASSERT_TRUE(print({{"key", key}}).now.ok());
  const std::string whole = *journal_->text;
  struct Case {
    const char* what;
    std::string text;
    std::size_t kept;
  };
  const Case cases[] = {
      {"cut in half", whole.substr(0, whole.size() / 2), 1},
      {"cut at its last byte", whole.substr(0, whole.size() - 1), 3},
      {"empty", "", 0},
      {"not JSON", "\x89PNG\r\n", 0},
      {"a NUL byte", whole.substr(0, 20) + std::string(1, '\0') + whole.substr(21), 0},
      {"an entry that is no entry", R"({"keys":[{"key":"A"},7]})", 0},
      {"larger than 4,096 keys can be", std::string(max_journal_bytes(4096) + 1, ' '), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    journal_->text = c.text;
    journal_->copy.reset();
    restart();
    const JournalHealth health = service_->journal_health();
    EXPECT_EQ(health.problem, Code::journal_damaged);
    EXPECT_TRUE(health.found_now);
    EXPECT_FALSE(health.detail.empty());
    EXPECT_EQ(journal_->copy, c.text);
    EXPECT_EQ(service_->keys(), c.kept);
    // The journal written at once over it says it was found damaged.
    ASSERT_TRUE(journal_->text);
    EXPECT_EQ(read_journal(*journal_->text).damaged,
              std::chrono::floor<std::chrono::milliseconds>(now_));
    EXPECT_EQ(read_journal(*journal_->text).entries.size(), c.kept);
  }
  // A whole journal is no damage, and is read whole.
  journal_->text = whole;
  journal_->copy.reset();
  restart();
  EXPECT_FALSE(service_->journal_health().problem);
  EXPECT_EQ(service_->keys(), 3u);
  EXPECT_FALSE(journal_->copy);
}

TEST_F(PrintServiceTest, UntilADamagedJournalIsMendedUnknownKeysAreLookedUpFirst) {
  spooler_->set_queue("Receipt", {"paused", {"paused"}});
  const std::uint32_t a = print({{"key", "A"}}).now.job->id;
  const std::uint32_t b = print({{"key", "B"}}).now.job->id;
  journal_->text = journal_->text->substr(0, journal_->text->size() / 2);
  restart();
  ASSERT_EQ(service_->journal_health().problem, Code::journal_damaged);
  // B was lost with the journal's second half; its job is found by its name
  // and answered, and nothing is sent again.
  ReceiptStep again = print({{"key", "B"}});
  ASSERT_TRUE(again.now.ok());
  EXPECT_EQ(again.now.job->id, b);
  EXPECT_EQ(print({{"key", "A"}}).now.job->id, a);
  EXPECT_EQ(spooler_->submissions(), 2);
  // A key the spooler has no job for is new: it prints.
  ASSERT_TRUE(print({{"key", "C"}}).now.ok());
  EXPECT_EQ(spooler_->submissions(), 3);
  // A spooler that cannot be asked: nothing is sent, and the key stays free.
  spooler_->set_lookups_fail(true);
  EXPECT_EQ(print({{"key", "D"}}).now.failure, Code::print_failed);
  EXPECT_EQ(spooler_->submissions(), 3);
  spooler_->set_lookups_fail(false);
  ASSERT_TRUE(print({{"key", "D"}}).now.ok());
  EXPECT_EQ(spooler_->submissions(), 4);

  // Across a restart the journal is still being mended while its copy is there.
  const std::size_t lookups = spooler_->lookups();
  restart();
  EXPECT_EQ(service_->journal_health().problem, Code::journal_damaged);
  EXPECT_FALSE(service_->journal_health().found_now);
  ASSERT_TRUE(print({{"key", "E"}}).now.ok());
  EXPECT_EQ(spooler_->lookups(), lookups + 1);
  // A person has looked at the copy and removed it: mended.
  journal_->copy.reset();
  restart();
  EXPECT_FALSE(service_->journal_health().problem);
  EXPECT_FALSE(read_journal(*journal_->text).damaged);
  ASSERT_TRUE(print({{"key", "F"}}).now.ok());
  EXPECT_EQ(spooler_->lookups(), lookups + 1);
  EXPECT_EQ(spooler_->submissions(), 6);
}

// winspool forgets a job once it has printed: a key the damaged journal
// lost whose job is no longer queued cannot be told from a new one, so for
// ten minutes after the damage was found such a key is refused.
TEST_F(PrintServiceTest, WhereThePrintedAreForgottenUnknownKeysWaitTenMinutes) {
  spooler_->set_forgets_printed(true);
  const std::uint32_t queued = print({{"key", "Q"}}).now.job->id;
  ASSERT_TRUE(print({{"key", "P"}}).now.ok());
  spooler_->forget_job(spooler_->jobs().back().number);  // P printed and left the queue
  journal_->text = "{";
  restart();
  // Still queued: found by its name.
  EXPECT_EQ(print({{"key", "Q"}}).now.job->id, queued);
  EXPECT_EQ(print({{"key", "P"}}).now.failure, Code::journal_damaged);
  EXPECT_EQ(print({{"key", "new"}}).now.failure, Code::journal_damaged);
  EXPECT_EQ(spooler_->submissions(), 2);
  advance(std::chrono::minutes(10));
  EXPECT_TRUE(print({{"key", "new"}}).now.ok());
  EXPECT_EQ(spooler_->submissions(), 3);
}

// Keys made room for in one pass: a journal of far more keys than are
// kept (within the bytes so many keys can take) starts with the newest keys
// of jobs not yet ended.
TEST_F(PrintServiceTest, AJournalOverItsCapacityKeepsTheKeysMakingRoomWould) {
  std::vector<JournalEntry> entries;
  for (int i = 0; i < 5000; ++i) {
    JournalEntry e;
    e.key = "k" + std::to_string(i);
    e.request = "r";
    e.since = now_ - std::chrono::seconds(5000 - i);
    // Every third job has ended, the newest of all among them.
    if (i % 3 == 0) e.ended = now_;
    entries.push_back(std::move(e));
  }
  journal_->text = serialize_journal(entries);
  capacity_ = 100;
  restart();
  EXPECT_FALSE(service_->journal_health().problem);
  const std::vector<JournalEntry> kept = parse_journal(*journal_->text);
  ASSERT_EQ(kept.size(), 100u);
  for (const JournalEntry& e : kept) {
    EXPECT_FALSE(e.ended) << e.key;
    EXPECT_GE(std::stoi(e.key.substr(1)), 5000 - 150) << e.key;
  }
}

// The shop's own printer over a link that records what reaches it, answers
// its status requests (DLE EOT n) with the byte a ready printer sends, and
// fails as a test tells it: the key and journal rules for a printer that
// numbers no jobs.
struct FakeDevice {
  std::mutex mutex;
  std::vector<std::vector<std::uint8_t>> jobs;  // the job bytes of each connection
  int refusals = 0;                             // connections refused before one is taken
  std::string unreachable;                      // every connection fails with this reason
  std::size_t cut_after = SIZE_MAX;             // the link breaks after this many bytes of a job
  std::uint8_t paper_sensor = 0x12;             // the answer to DLE EOT 4 (0x7E: no paper)
  std::function<void()> on_write;
};

class FakeLink final : public platform::DeviceLink {
 public:
  explicit FakeLink(std::shared_ptr<FakeDevice> device) : device_(std::move(device)) {
    const std::lock_guard lock(device_->mutex);
    device_->jobs.emplace_back();
    index_ = device_->jobs.size() - 1;
  }
  Status write(std::span<const std::uint8_t> bytes, platform::LinkDeadline) override {
    // A status round is answered, not printed.
    if (bytes.size() == 9 && bytes[0] == 0x10 && bytes[1] == 0x04) {
      const std::lock_guard lock(device_->mutex);
      replies_.insert(replies_.end(), {0x12, 0x12, device_->paper_sensor});
      return {};
    }
    if (device_->on_write) device_->on_write();
    const std::lock_guard lock(device_->mutex);
    std::vector<std::uint8_t>& job = device_->jobs[index_];
    for (const std::uint8_t b : bytes) {
      if (job.size() >= device_->cut_after)
        return fail(Code::device_unavailable, "connection reset");
      job.push_back(b);
    }
    return {};
  }
  Result<std::size_t> read(std::span<std::uint8_t> into, platform::LinkDeadline deadline) override {
    {
      const std::lock_guard lock(device_->mutex);
      if (!replies_.empty()) {
        const std::size_t n = std::min(into.size(), replies_.size());
        std::copy_n(replies_.begin(), n, into.begin());
        replies_.erase(replies_.begin(), replies_.begin() + static_cast<std::ptrdiff_t>(n));
        return n;
      }
    }
    std::this_thread::sleep_until(deadline);
    return std::size_t{0};
  }
  void purge() override {}
  void close() override {}

 private:
  std::shared_ptr<FakeDevice> device_;
  std::size_t index_ = 0;
  std::vector<std::uint8_t> replies_;
};

class DevicePrintTest : public PrintServiceTest {
 protected:
  void SetUp() override {
    PrintServiceTest::SetUp();
    with_devices();
  }
  void with_devices() {
    DeviceConfig kitchen;
    kitchen.name = "Kitchen";
    kitchen.address = TcpAddress{"192.0.2.7", 9100};
    const LinkOpener open = [device = device_](const DeviceAddress&, platform::LinkDeadline)
        -> Result<std::unique_ptr<platform::DeviceLink>> {
      {
        const std::lock_guard lock(device->mutex);
        if (!device->unreachable.empty())
          return fail(Code::device_unavailable, device->unreachable);
        if (device->refusals > 0) {
          --device->refusals;
          return fail(Code::device_unavailable, "connection refused");
        }
      }
      return std::unique_ptr<platform::DeviceLink>(std::make_unique<FakeLink>(device));
    };
    DevicePrinter::Limits limits;
    limits.busy = 1s;
    service_->set_devices({std::make_shared<DevicePrinter>(kitchen, open, limits)});
  }
  void restart_with_devices() {
    restart();
    with_devices();
  }
  // The order to the kitchen printer, run to its end as the bridge runs it.
  ReceiptOutcome kitchen(Query query, std::vector<std::uint8_t> body = pixels()) {
    query.emplace("printer", "Kitchen");
    ReceiptStep step = print(std::move(query), std::move(body));
    if (!step.wait) return step.now;
    EXPECT_TRUE(step.wait->device);
    return service_->finish(*step.wait, false);
  }
  std::size_t sent() {
    const std::lock_guard lock(device_->mutex);
    std::size_t n = 0;
    for (const auto& job : device_->jobs) n += job.empty() ? 0 : 1;
    return n;
  }

  std::shared_ptr<FakeDevice> device_ = std::make_shared<FakeDevice>();
};

TEST_F(DevicePrintTest, AKeyedJobIsJournalledBeforeItIsSentAndNeverSentAgain) {
  // Without a key or a wait the answer names no job.
  ReceiptOutcome plain = kitchen({});
  EXPECT_TRUE(plain.ok());
  EXPECT_FALSE(plain.names_job);
  EXPECT_EQ(journal_->writes, 0);
  EXPECT_EQ(device_->jobs.at(0),
            escpos::encode_receipt(8, 1, pixels(), escpos::ReceiptOptions{}).value());

  device_->on_write = [&] {
    // When the bytes go out, the key and its job are already written.
    const std::vector<JournalEntry> entries = parse_journal(*journal_->text);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_GE(entries[0].job, kFirstDeviceJob);
    EXPECT_EQ(entries[0].state, "sending");
    EXPECT_EQ(entries[0].queue, "Kitchen");
  };
  const ReceiptOutcome first = kitchen({{"key", "K"}});
  device_->on_write = nullptr;
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(first.job);
  EXPECT_EQ(first.job->state, "sent");
  EXPECT_EQ(parse_journal(*journal_->text).at(0).state, "sent");
  // The job is the shell's own: asked about, it is what the shell recorded.
  EXPECT_EQ(service_->job_status(first.job->id)->state, "sent");

  const ReceiptOutcome again = kitchen({{"key", "K"}, {"wait", "5"}});
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.job->id, first.job->id);
  EXPECT_EQ(kitchen({{"key", "K"}}, pixels(255)).failure, Code::key_conflict);
  restart_with_devices();
  const ReceiptOutcome after = kitchen({{"key", "K"}});
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(after.job->id, first.job->id);
  EXPECT_EQ(after.job->state, "sent");
  EXPECT_EQ(sent(), 2u);
  // A new job after the restart gets an id of its own.
  const ReceiptOutcome other = kitchen({{"key", "L"}});
  EXPECT_GT(other.job->id, first.job->id);
}

TEST_F(DevicePrintTest, AJobThatMayHavePrintedInPartKeepsItsKeyAcrossARestart) {
  // Unreachable: nothing was sent, the link's reason is given, the key is free.
  device_->unreachable = "host not found";
  ReceiptOutcome outcome = kitchen({{"key", "A"}});
  EXPECT_EQ(outcome.failure, Code::printer_unavailable);
  EXPECT_EQ(outcome.reason, "host not found");
  EXPECT_FALSE(outcome.job);
  device_->unreachable.clear();
  EXPECT_TRUE(kitchen({{"key", "A"}}).ok());
  EXPECT_EQ(sent(), 1u);

  // No paper: the printer's own word refuses the job before anything is
  // sent, and the key is free.
  device_->paper_sensor = 0x7E;
  outcome = kitchen({{"key", "P"}});
  EXPECT_EQ(outcome.failure, Code::paper_out);
  EXPECT_FALSE(outcome.job);
  EXPECT_EQ(sent(), 1u);
  device_->paper_sensor = 0x12;
  EXPECT_TRUE(kitchen({{"key", "P"}}).ok());
  EXPECT_EQ(sent(), 2u);

  // The link broke part-way: the key stays with the job, and no repeat sends.
  device_->cut_after = 10;
  outcome = kitchen({{"key", "B"}});
  EXPECT_EQ(outcome.failure, Code::print_failed);
  ASSERT_TRUE(outcome.job);
  EXPECT_EQ(outcome.job->state, "interrupted");
  EXPECT_EQ(outcome.reason, "connection reset");
  device_->cut_after = SIZE_MAX;
  EXPECT_EQ(kitchen({{"key", "B"}}).failure, Code::print_failed);
  EXPECT_EQ(sent(), 3u);

  // A crash while the bytes went out: the journal says "sending", and after
  // the restart the job counts as interrupted.
  std::vector<JournalEntry> entries = parse_journal(*journal_->text);
  for (JournalEntry& e : entries) {
    if (e.key == "A") e.state = "sending";
  }
  journal_->text = serialize_journal(entries);
  restart_with_devices();
  outcome = kitchen({{"key", "A"}});
  EXPECT_EQ(outcome.failure, Code::print_failed);
  EXPECT_EQ(outcome.job->state, "interrupted");
  EXPECT_EQ(sent(), 3u);
}

TEST_F(DevicePrintTest, JobsGoOutInTheOrderTheyCame) {
  ReceiptStep first = print({{"printer", "Kitchen"}});
  ReceiptStep second = print({{"printer", "Kitchen"}}, pixels(10));
  ASSERT_TRUE(first.wait && second.wait);
  // The second's thread is there first: it waits for the first's turn.
  std::thread later([&] { EXPECT_TRUE(service_->finish(*second.wait, false).ok()); });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(sent(), 0u);
  EXPECT_TRUE(service_->finish(*first.wait, false).ok());
  later.join();
  ASSERT_EQ(sent(), 2u);
  EXPECT_EQ(device_->jobs[0], escpos::encode_receipt(8, 1, pixels(), {}).value());
  EXPECT_EQ(device_->jobs[1], escpos::encode_receipt(8, 1, pixels(10), {}).value());
  // A turn that is never run is given up, and the next one still comes.
  { ReceiptStep dropped = print({{"printer", "Kitchen"}}); }
  EXPECT_TRUE(kitchen({}).ok());

  // A printer that refuses the connection is unavailable at once, and
  // nothing is sent.
  device_->refusals = 1;
  const ReceiptOutcome refused = kitchen({{"key", "refused"}});
  EXPECT_EQ(refused.failure, Code::printer_unavailable);
  EXPECT_EQ(refused.reason, "connection refused");
  EXPECT_TRUE(kitchen({{"key", "refused"}}).ok());
}

// A printer numbers no jobs: a key that a damaged journal may have held
// cannot be looked up there, so for ten minutes after the damage was found
// (every device job of the run before had ended by then, and a key lives
// ten minutes after its job) an unknown key is refused and nothing is sent.
TEST_F(DevicePrintTest, AfterADamagedJournalUnknownKeysWaitTenMinutesAtTheShopsPrinters) {
  ASSERT_TRUE(kitchen({{"key", "A"}}).ok());
  journal_->text = journal_->text->substr(0, 10);
  restart_with_devices();
  ASSERT_EQ(service_->journal_health().problem, Code::journal_damaged);
  EXPECT_EQ(kitchen({{"key", "A"}}).failure, Code::journal_damaged);
  EXPECT_EQ(kitchen({{"key", "B"}}).failure, Code::journal_damaged);
  EXPECT_EQ(sent(), 1u);
  // Without a key nothing is promised: it prints.
  EXPECT_TRUE(kitchen({}).ok());
  EXPECT_EQ(sent(), 2u);
  // A restart does not shorten the ten minutes.
  advance(std::chrono::minutes(9));
  restart_with_devices();
  EXPECT_EQ(kitchen({{"key", "B"}}).failure, Code::journal_damaged);
  advance(std::chrono::minutes(1));
  const ReceiptOutcome printed = kitchen({{"key", "B"}});
  ASSERT_TRUE(printed.ok());
  EXPECT_EQ(kitchen({{"key", "B"}}).job->id, printed.job->id);
  EXPECT_EQ(sent(), 3u);
  // A journal that cannot be written refuses keyed device prints too.
  journal_->full = true;
  EXPECT_EQ(kitchen({{"key", "C"}}).failure, Code::key_not_recorded);
  EXPECT_EQ(sent(), 3u);
}

}  // namespace
}  // namespace tevara::spooler
