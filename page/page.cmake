# The property page's part of the module: the page, the base class it
# derives from, and its dialog and title resources.
set(TAMS_PAGE_SOURCES
  ${PROJECT_SOURCE_DIR}/base/PropertyPage.cpp
  ${PROJECT_SOURCE_DIR}/page/TamsProperty.cpp
  ${PROJECT_SOURCE_DIR}/page/TamsProperty.rc)
