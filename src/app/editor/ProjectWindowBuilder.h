#pragma once
// Builds the window of a project whose session the document has just
// connected: the editor window with its sheets, its controller, the
// project made active with Home hidden, and, while crash reporting runs,
// the project's summary as report context with a "Project opened"
// breadcrumb. Installed as the documents' window builder.
namespace tremvalo {

class VideoProject;

void buildProjectWindow(VideoProject& project);

}  // namespace tremvalo
