# The property page's part of the module: the page and its dialog and title
# resources; the base class it derives from is in the base library.
set(TAMS_PAGE_SOURCES
  ${PROJECT_SOURCE_DIR}/page/TamsProperty.cpp
  ${PROJECT_SOURCE_DIR}/page/TamsProperty.rc)
