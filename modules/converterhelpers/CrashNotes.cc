#include "modules/converterhelpers/CrashNotes.hh"

#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "pyedge/glue/PyCompat.hh"

namespace ZANT {
namespace CrashNotes {

namespace {

// The notes as ZANT.map_workers.SpillNotes writes them ('=qqdqqqqqqq'): the block's
// sequence number, the spill's line in the block (-1 between spills), when it began, the
// mapper at work (-1 for the run's own reading and writing of the spill), and for the
// driver's own process the block's input, its first line among the lines mapped of that
// input, the input's lines before those (-1 until counted), and the input's descriptor,
// the start of its text and of the range mapped, from which they are counted.
struct Note {
  std::int64_t sequence, line;
  double began;
  std::int64_t mapper, input, first, lines_before, descriptor, base, start;
};
constexpr std::size_t kNoteBytes = 80;

const int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
const char* const kCrashSignalNames[] = {"SIGSEGV", "SIGBUS", "SIGILL", "SIGFPE", "SIGABRT"};
constexpr std::size_t kCrashSignalCount = sizeof(kCrashSignals) / sizeof(kCrashSignals[0]);

// What watch_crashes was given; read by the handler, which must not allocate.
struct Watch {
  const char* notes = nullptr;
  std::string program;
  std::vector<std::string> inputs, mappers;
  pid_t pid = 0;  // the process watched
  int reply_fd = -1, task_fd = -1;
  std::uint8_t spill_failed = 0, worker_failed = 0;
  std::size_t reply_numbers = 0;
  bool handled[kCrashSignalCount] = {};
  struct sigaction previous[kCrashSignalCount];
};
Watch watch;

// A handler's own stack, so that a mapper that overflows its stack is reported too.
alignas(16) char alternate_stack[1 << 16];

// Text made without allocating: what does not fit is cut.
class Line {
 public:
  void Add(const char* text, std::size_t size) {
    const std::size_t room = sizeof(data_) - size_;
    if (size > room) size = room;
    std::memcpy(data_ + size_, text, size);
    size_ += size;
  }
  void Add(const char* text) { Add(text, std::strlen(text)); }
  void Add(const std::string& text) { Add(text.data(), text.size()); }
  void AddNumber(std::uint64_t number) {
    char digits[24];
    std::size_t count = 0;
    do {
      digits[count++] = static_cast<char>('0' + number % 10);
      number /= 10;
    } while (number != 0);
    while (count > 0) Add(&digits[--count], 1);
  }
  const char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  char data_[4096];
  std::size_t size_ = 0;
};

void WriteAll(int descriptor, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = write(descriptor, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

void AddBigEndian(Line* line, std::uint64_t number, int bytes) {
  for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) {
    const char byte = static_cast<char>((number >> shift) & 0xff);
    line->Add(&byte, 1);
  }
}

Note ReadNote() {
  Note note;
  std::memcpy(&note, watch.notes, sizeof(note));
  return note;
}

// The input's lines before the range mapped of it, as ZANT.map_blocks counts them.
std::int64_t LinesBefore(const Note& note) {
  if (note.lines_before >= 0) return note.lines_before;
  char piece[1 << 14];
  std::int64_t count = 0;
  char last = '\n';
  for (std::int64_t position = note.base; position < note.start;) {
    std::size_t wanted = sizeof(piece);
    if (static_cast<std::int64_t>(wanted) > note.start - position) {
      wanted = static_cast<std::size_t>(note.start - position);
    }
    const ssize_t got = pread(static_cast<int>(note.descriptor), piece, wanted, position);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t k = 0; k < got; ++k) count += piece[k] == '\n';
    last = piece[got - 1];
    position += got;
  }
  return count + (last != '\n');
}

// Whether a mapper is noted at work.
bool AtAMapper(const Note& note) {
  return note.mapper >= 0 && static_cast<std::size_t>(note.mapper) < watch.mappers.size();
}

// "the mapper NAME crashed with SIGSEGV"; where no mapper is at work, the spill's reading
// or writing, or (between spills) the process itself.
void AddReason(Line* line, const Note& note, const char* signal_name, const char* process) {
  if (AtAMapper(note)) {
    line->Add("the mapper ");
    line->Add(watch.mappers[static_cast<std::size_t>(note.mapper)]);
    line->Add(" crashed with ");
  } else if (note.line >= 0) {
    line->Add("the reading or writing of the spill crashed with ");
  } else {
    line->Add(process);
    line->Add(" crashed with ");
  }
  line->Add(signal_name);
}

// A worker's last reply, in the form of ZANT.map_workers' replies ('!BQ' and the numbers):
// the spill failed, at its line in the block; or, between spills, the worker.
void Reply(const Note& note, const char* signal_name) {
  Line text;
  const bool at_a_spill = note.line >= 0;
  AddReason(&text, note, signal_name, "a worker process");
  Line header;
  header.Add(reinterpret_cast<const char*>(at_a_spill ? &watch.spill_failed : &watch.worker_failed),
             1);
  AddBigEndian(&header, text.size(), 8);
  for (std::size_t k = 0; k < watch.reply_numbers; ++k) {
    AddBigEndian(&header, k == 0 && at_a_spill ? static_cast<std::uint64_t>(note.line) : 0, 8);
  }
  WriteAll(watch.reply_fd, header.data(), header.size());
  WriteAll(watch.reply_fd, text.data(), text.size());
  // The driver is to read the reply before it learns of the end: the worker stays until
  // the driver, which then has it, closes the task pipe.
  char ignored[4096];
  for (;;) {
    const ssize_t got = read(watch.task_fd, ignored, sizeof(ignored));
    if (got == 0 || (got < 0 && errno != EINTR)) break;
  }
}

// The driver's own line: "PROGRAM: cannot map the spill on line N of NAME: REASON".
void Say(const Note& note, const char* signal_name) {
  Line line;
  line.Add(watch.program);
  line.Add(": ");
  if (note.line >= 0 && note.input >= 0 &&
      static_cast<std::size_t>(note.input) < watch.inputs.size()) {
    line.Add("cannot map the spill on line ");
    line.AddNumber(static_cast<std::uint64_t>(LinesBefore(note) + note.first + note.line + 1));
    line.Add(" of ");
    line.Add(watch.inputs[static_cast<std::size_t>(note.input)]);
    line.Add(": ");
  }
  AddReason(&line, note, signal_name, "the process");
  line.Add("\n");
  WriteAll(STDERR_FILENO, line.data(), line.size());
}

void OnCrash(int signal_number) {
  if (getpid() != watch.pid) {
    // A process that a mapper forked: its crash is none of the run's spills. It ends as
    // it would have (the handler has been reset; the signal is held until it returns).
    raise(signal_number);
    return;
  }
  const char* signal_name = "a signal";
  for (std::size_t k = 0; k < kCrashSignalCount; ++k) {
    if (kCrashSignals[k] == signal_number) signal_name = kCrashSignalNames[k];
  }
  const Note note = ReadNote();
  if (watch.reply_fd >= 0) {
    Reply(note, signal_name);
  } else {
    Say(note, signal_name);
  }
  _exit(1);
}

void Restore() {
  for (std::size_t k = 0; k < kCrashSignalCount; ++k) {
    if (watch.handled[k]) sigaction(kCrashSignals[k], &watch.previous[k], nullptr);
    watch.handled[k] = false;
  }
}

bool ReadName(PyObject* name, std::string* text) {
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (!ZantPyBytes_Check(name) || ZantPyBytes_AsStringAndSize(name, &data, &size) < 0) {
    PyErr_SetString(PyExc_TypeError, "watch_crashes: names come as bytes");
    return false;
  }
  text->assign(data, static_cast<std::size_t>(size));
  return true;
}

bool ReadNames(PyObject* list, std::vector<std::string>* names) {
  if (!PyList_Check(list)) {
    PyErr_SetString(PyExc_TypeError, "watch_crashes: names come as a list of bytes");
    return false;
  }
  names->assign(static_cast<std::size_t>(PyList_GET_SIZE(list)), std::string());
  for (Py_ssize_t k = 0; k < PyList_GET_SIZE(list); ++k) {
    if (!ReadName(PyList_GET_ITEM(list, k), &(*names)[static_cast<std::size_t>(k)])) {
      return false;
    }
  }
  return true;
}

}  // namespace

PyObject* Watch(PyObject* /*module*/, PyObject* args) {
  unsigned long long address = 0;
  PyObject* program = nullptr;
  PyObject* inputs = nullptr;
  PyObject* mappers = nullptr;
  int reply_fd = -1, task_fd = -1, spill_failed = 0, worker_failed = 0;
  Py_ssize_t reply_numbers = 0;
  if (!PyArg_ParseTuple(args, "KOOOiiiin:watch_crashes", &address, &program, &inputs, &mappers,
                        &reply_fd, &task_fd, &spill_failed, &worker_failed, &reply_numbers)) {
    return nullptr;
  }
  static_assert(sizeof(Note) == kNoteBytes, "the notes' layout is ZANT.map_workers'");
  Restore();
  // Made while no handler reads them.
  std::string program_name;
  std::vector<std::string> input_names, mapper_names;
  if (!ReadName(program, &program_name) || !ReadNames(inputs, &input_names) ||
      !ReadNames(mappers, &mapper_names)) {
    return nullptr;
  }
  watch.notes = reinterpret_cast<const char*>(static_cast<std::uintptr_t>(address));
  watch.program.swap(program_name);
  watch.inputs.swap(input_names);
  watch.mappers.swap(mapper_names);
  watch.pid = getpid();
  watch.reply_fd = reply_fd;
  watch.task_fd = task_fd;
  watch.spill_failed = static_cast<std::uint8_t>(spill_failed);
  watch.worker_failed = static_cast<std::uint8_t>(worker_failed);
  watch.reply_numbers = reply_numbers < 0 ? 0 : static_cast<std::size_t>(reply_numbers);

  stack_t stack;
  std::memset(&stack, 0, sizeof(stack));
  stack.ss_sp = alternate_stack;
  stack.ss_size = sizeof(alternate_stack);
  sigaltstack(&stack, nullptr);
  for (std::size_t k = 0; k < kCrashSignalCount; ++k) {
    struct sigaction current;
    if (sigaction(kCrashSignals[k], nullptr, &current) != 0) continue;
    // A handler that someone else set (a sanitizer's, faulthandler's) is theirs to keep.
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
    struct sigaction ours;
    std::memset(&ours, 0, sizeof(ours));
    ours.sa_handler = OnCrash;
    sigemptyset(&ours.sa_mask);
    // A crash inside the handler ends the process as the crash would have.
    ours.sa_flags = SA_ONSTACK | SA_RESETHAND;
    if (sigaction(kCrashSignals[k], &ours, &watch.previous[k]) == 0) watch.handled[k] = true;
  }
  Py_RETURN_NONE;
}

PyObject* Unwatch(PyObject* /*module*/, PyObject* /*args*/) {
  Restore();
  Py_RETURN_NONE;
}

}  // namespace CrashNotes
}  // namespace ZANT
