// The std::string code that the script library's string add-on reaches in this program (see
// Scripting.cmake): instantiated here, without the alignment check, and linked first. The
// concatenations are templates of their own, outside the class.
#include <string>

template class std::basic_string<char>;
template std::string std::operator+(const std::string&, const std::string&);
template std::string std::operator+(const std::string&, const char*);
template std::string std::operator+(const char*, const std::string&);
template std::string std::operator+(const std::string&, char);
template std::string std::operator+(char, const std::string&);
