// Every operation of the meeting repository. Each is one read or one write
// transaction of the Database handle; a failure inside rolls the whole
// operation back and is returned as a StorageError.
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
#include "norv-storage/integrity.h"
#include "norv-storage/backups.h"
