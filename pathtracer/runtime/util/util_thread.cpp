#include "util/util_thread.h"

namespace zav {

thread::thread(std::function<void()> run_cb) : run_cb_(std::move(run_cb)), pthread_id(), joined_(false), started_(false)
{
	started_ = pthread_create(&pthread_id, nullptr, run, (void*)this) == 0;
}

thread::~thread()
{
	if (!joined_) join();
}

void* thread::run(void* arg)
{
	((thread*)arg)->run_cb_();
	return nullptr;
}

bool thread::join()
{
	joined_ = true;
	if (!started_) return false;
	return pthread_join(pthread_id, nullptr) == 0;
}

}  // namespace zav
