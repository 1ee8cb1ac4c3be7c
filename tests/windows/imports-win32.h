// Points an entry of the test program's import table at a stand-in, for
// as long as an ImportPatch lives: every call that the program's own code
// makes to that function of that DLL goes to the stand-in instead.
#ifndef RANDECHO_TESTS_IMPORTS_WIN32_H_
#define RANDECHO_TESTS_IMPORTS_WIN32_H_

#include <vector>

class ImportPatch {
 public:
  // `dll` as the import table names it, in any case ("kernel32.dll").
  ImportPatch(const char* dll, const char* function, void* stand_in);
  ~ImportPatch();
  ImportPatch(const ImportPatch&) = delete;
  ImportPatch& operator=(const ImportPatch&) = delete;

  // The address that the table held: the real function.  Null when the
  // program imports no such function.
  void* Original() const { return original_; }

 private:
  std::vector<void**> slots_;
  void* original_ = nullptr;
};

#endif  // RANDECHO_TESTS_IMPORTS_WIN32_H_
