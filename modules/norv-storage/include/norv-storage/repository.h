// Every operation of the meeting repository. Most are one read or one write
// transaction of the Database handle, and a failure inside rolls the whole
// operation back and is returned as a StorageError; the few that are a
// sequence of transactions say so (assign_speaker_tx,
// unlink_speaker_from_person, import_meeting_bundle). Backups and restore
// are in backups.h.
#pragma once

#include "norv-storage/repo_actions.h"
#include "norv-storage/repo_context.h"
#include "norv-storage/repo_meetings.h"
#include "norv-storage/repo_people.h"
#include "norv-storage/repo_read.h"
#include "norv-storage/repo_search.h"
#include "norv-storage/repo_templates.h"
#include "norv-storage/repo_transcripts.h"
#include "norv-storage/repo_webhooks.h"
