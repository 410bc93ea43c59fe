// The std::string code that the script library's string add-on reaches in this program (see
// Scripting.cmake): instantiated here, without the alignment check, and linked first.
#include <string>

template class std::basic_string<char>;
