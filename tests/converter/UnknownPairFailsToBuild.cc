// Must not compile: the factory knows no converter from text to a run header.
#include "pyedge/converter/ConverterFactory.hh"

int main() {
  std::string text = "{}";
  delete ZANT::ConverterFactory().convert<std::string, ZANT::RunHeaderData>(&text);
  return 0;
}
