#pragma once
// The main window's own state: search texts, orders, filters, marks, the
// pending drop and the requests that present its sheets and its alert. It
// lives as long as the window; the selected tab is the model's, and the
// library's layout and thumbnail size are in the settings store.
//
// A mark keeps the job's desktopRevision as it was when marked: the job
// counts as marked only while its revision is still that one (library marks
// also only while the library generation is the one they were made in).

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app/window/download_review_draft.h"
#include "app/window/library_options.h"
#include "app/window/workspace_confirmation.h"
#include "app/window/workspace_filters.h"
#include "app/window/workspace_review.h"

namespace tavro {

// Made by the job menus and the Organize menu; the window only presents it.
struct DownloadOrganizationDraft;

struct MainWindowState {
    std::string query;
    std::string downloadQuery;
    std::string savedQuery;
    LibraryOrder downloadOrder = LibraryOrder::defaultOrder;
    LibraryOrder savedOrder = LibraryOrder::defaultOrder;
    std::optional<std::string> selectedTransferID;
    // The link field's text.
    std::string paste;
    std::optional<DownloadReviewDraft> reviewingDownload;
    std::optional<WorkspaceReview> workspaceReview;
    bool dropTargeted = false;
    // The drop being read; a read that finds another one here is stale.
    std::optional<std::string> pendingDrop;
    std::optional<WorkspaceConfirmation> confirmation;
    std::shared_ptr<const DownloadOrganizationDraft> organization;
    bool showingSubscriptions = false;
    DownloadQueueFilter queueFilter;
    std::map<std::string, std::string> markedTransferRevisions;
    LibraryKind libraryKind = LibraryKind::all;
    DownloadCategoryFilter categoryFilter;
    LibraryOrder libraryOrder = LibraryOrder::defaultOrder;
    std::set<std::string> expandedLibraryGroups;
    std::map<std::string, std::string> markedLibraryRevisions;
    std::optional<std::string> markedLibraryGeneration;
    bool isRunningMarkedAction = false;
    bool sidebarVisible = true;
};

}  // namespace tavro
