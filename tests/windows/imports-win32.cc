// The import table of a PE file: one descriptor per DLL (a linker may
// write several for one DLL), each with two parallel arrays: the names of
// the functions (OriginalFirstThunk) and the slots that the loader filled
// with their addresses (FirstThunk), which every call goes through.
#include "tests/windows/imports-win32.h"

#include <windows.h>

#include <string.h>

namespace {

void SetSlot(void** slot, void* address) {
  DWORD protection;
  VirtualProtect(slot, sizeof(*slot), PAGE_READWRITE, &protection);
  *slot = address;
  VirtualProtect(slot, sizeof(*slot), protection, &protection);
}

}  // namespace

ImportPatch::ImportPatch(const char* dll, const char* function,
                         void* stand_in) {
  BYTE* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
  IMAGE_NT_HEADERS* headers = reinterpret_cast<IMAGE_NT_HEADERS*>(
      base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (IMAGE_IMPORT_DESCRIPTOR* entry =
           reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base +
                                                      imports.VirtualAddress);
       entry->Name != 0; ++entry) {
    if (_stricmp(reinterpret_cast<char*>(base + entry->Name), dll) != 0)
      continue;
    IMAGE_THUNK_DATA* names = reinterpret_cast<IMAGE_THUNK_DATA*>(
        base + (entry->OriginalFirstThunk != 0 ? entry->OriginalFirstThunk
                                               : entry->FirstThunk));
    IMAGE_THUNK_DATA* slots =
        reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
        continue;
      IMAGE_IMPORT_BY_NAME* name = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(
          base + names->u1.AddressOfData);
      if (strcmp(reinterpret_cast<char*>(name->Name), function) != 0)
        continue;
      void** slot = reinterpret_cast<void**>(&slots->u1.Function);
      original_ = *slot;
      slots_.push_back(slot);
      SetSlot(slot, stand_in);
    }
  }
}

ImportPatch::~ImportPatch() {
  for (void** slot : slots_)
    SetSlot(slot, original_);
}
