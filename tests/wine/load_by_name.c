/* Loads iphlpapi.dll by its bare name, as a careless program would: the
 * control that shows a planted copy in the current folder gets loaded. */
#include <windows.h>

int wmain(void) { return LoadLibraryW(L"iphlpapi.dll") != NULL ? 0 : 1; }
